/*
 * Makes a screen reader speak a text by storing it as a widget's accessible description and then
 * sending two events for that widget.
 */
#include "platform/desktop/Announcer.h"

#include <QAccessible>
#include <QWidget>

namespace norvale::platform {

namespace {

class AccessibleAnnouncer final : public Announcer {
public:
    void announce(QObject* target, const QString& text) override {
        auto* widget = qobject_cast<QWidget*>(target);
        // A null target or one that is no widget drops the announcement.
        if (!widget) return;
        // Set before the events, so a reader that queries the widget on receiving them finds the
        // new text.
        widget->setAccessibleDescription(text);
        QAccessibleEvent changed(widget, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
        QAccessibleEvent alert(widget, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
};

}  // namespace

std::unique_ptr<Announcer> makeAccessibleAnnouncer() { return std::make_unique<AccessibleAnnouncer>(); }

}  // namespace norvale::platform
