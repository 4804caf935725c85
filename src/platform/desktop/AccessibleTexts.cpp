/*
 * Keeps the accessibility data on the widget itself: texts, role and selection as dynamic
 * properties, actions and number in named child objects. markAccessible() sets the role property,
 * by which the factory recognises a widget and gives it an AccessibleTextsWidget. That interface
 * holds no copy and looks the data up on each query, so setters may run before or after it is
 * made. The text and selection setters also send an event while accessibility is active.
 */
#include "platform/desktop/AccessibleTexts.h"

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace norvale::platform {

namespace {

// The first four texts here name dynamic properties, except kActions below, which like kNumber is
// the object name of a holder child.
constexpr const char* kRole = "norvaleAccessibleRole";
constexpr const char* kValue = "norvaleAccessibleValue";
constexpr const char* kHelp = "norvaleAccessibleHelp";
constexpr const char* kSelected = "norvaleAccessibleSelected";
constexpr const char* kActions = "norvaleAccessibleActions";
constexpr const char* kNumber = "norvaleAccessibleNumber";

// Holds a widget's action list as its child, so the list goes with the widget.
class ActionsHolder final : public QObject {
public:
    ActionsHolder(QWidget* widget, std::function<std::vector<AccessibleAction>()> actions)
        : QObject(widget), list(std::move(actions)) {
        setObjectName(QString::fromLatin1(kActions));
    }
    std::function<std::vector<AccessibleAction>()> list;
};

ActionsHolder* actionsOf(const QWidget* widget) {
    // The cast is unchecked, so no other direct child of the widget may carry this object name.
    // The search stops at direct children; otherwise a container would pick up the actions of a
    // marked widget inside it.
    return static_cast<ActionsHolder*>(widget->findChild<QObject*>(QString::fromLatin1(kActions), Qt::FindDirectChildrenOnly));
}

// Holds a widget's number as its child, likewise.
class NumberHolder final : public QObject {
public:
    NumberHolder(QWidget* widget, AccessibleNumber n) : QObject(widget), number(std::move(n)) {
        setObjectName(QString::fromLatin1(kNumber));
    }
    AccessibleNumber number;
};

NumberHolder* numberOf(const QWidget* widget) {
    // The same rule holds for this name: only a NumberHolder may carry it.
    return static_cast<NumberHolder*>(widget->findChild<QObject*>(QString::fromLatin1(kNumber), Qt::FindDirectChildrenOnly));
}

class AccessibleTextsWidget final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    AccessibleTextsWidget(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    // The value interface only for a widget with a number.
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The caller gets a void pointer and casts it back to the value interface, which is the
        // second base and lies at another address than the object's start. The static_cast makes
        // that adjustment; a bare `this` would give a wrong pointer.
        if (type == QAccessible::ValueInterface) return numberOf(widget()) ? static_cast<QAccessibleValueInterface*>(this) : nullptr;
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override {
        NumberHolder* holder = numberOf(widget());
        // Calling an empty std::function throws, so `current` is tested first. No holder, no
        // callback and no number all end as an invalid QVariant.
        const std::optional<double> value = holder && holder->number.current ? holder->number.current() : std::nullopt;
        return value ? QVariant(*value) : QVariant();
    }
    void setCurrentValue(const QVariant& value) override {
        NumberHolder* holder = numberOf(widget());
        bool ok = false;
        const double number = value.toDouble(&ok);
        // `ok` keeps a value that is no number from reaching the callback as 0.
        if (holder && holder->number.set && ok) holder->number.set(number);
    }
    QVariant maximumValue() const override {
        NumberHolder* holder = numberOf(widget());
        return holder ? QVariant(holder->number.maximum) : QVariant();
    }
    QVariant minimumValue() const override {
        NumberHolder* holder = numberOf(widget());
        return holder ? QVariant(holder->number.minimum) : QVariant();
    }
    QVariant minimumStepSize() const override {
        NumberHolder* holder = numberOf(widget());
        return holder ? QVariant(holder->number.step) : QVariant();
    }

    // A widget with an action list offers those actions instead of the widget's standard ones.
    QStringList actionNames() const override {
        ActionsHolder* holder = actionsOf(widget());
        if (!holder) return QAccessibleWidget::actionNames();
        QStringList names;
        for (const AccessibleAction& a : holder->list()) names << a.name;
        return names;
    }
    void doAction(const QString& name) override {
        ActionsHolder* holder = actionsOf(widget());
        // Only a widget without a list falls back to the standard actions; with one, an unlisted
        // name does nothing.
        if (!holder) return QAccessibleWidget::doAction(name);
        for (const AccessibleAction& a : holder->list())
            if (a.name == name && a.run) {
                // The list is a temporary that lives until the loop ends, so `run` stays valid
                // even when the action replaces the widget's actions and so deletes the holder.
                // The holder is not touched again after the call. The first runnable entry with
                // the name wins.
                a.run();
                return;
            }
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        if (!actionsOf(widget())) return QAccessibleWidget::keyBindingsForAction(name);
        // Listed actions carry no shortcuts, so none are reported.
        return {};
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        // An unset property converts to an empty string.
        case QAccessible::Value: return widget()->property(kValue).toString();
        case QAccessible::Help: return widget()->property(kHelp).toString();
        default: return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Only adds to the state: a widget that is not selected keeps exactly what Qt reports for
        // it.
        if (widget()->property(kSelected).toBool()) {
            s.selectable = true;
            s.selected = true;
        }
        return s;
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Qt passes objects of other kinds too; null means this factory declines.
    if (!widget) return nullptr;
    const QVariant role = widget->property(kRole);
    // Only for the most derived class, so the widget's own class decides once.
    if (!role.isValid() || className != QString::fromLatin1(widget->metaObject()->className())) return nullptr;
    return new AccessibleTextsWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
}

void notify(QWidget* widget, QAccessible::Event event) {
    // The property is already stored by now, so a client that connects later still reads the
    // current text.
    if (!QAccessible::isActive()) return;
    QAccessibleEvent e(widget, event);
    QAccessible::updateAccessibility(&e);
}

}  // namespace

void markAccessible(QWidget* widget, QAccessible::Role role) {
    // The static initialiser runs once, so the factory is installed a single time, at the first
    // widget marked.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    widget->setProperty(kRole, static_cast<int>(role));
}

void setAccessibleValue(QWidget* widget, const QString& value) {
    // An unset property also reads as an empty text. The isValid() test tells the two apart, so a
    // first call with "" is stored and reported.
    if (widget->property(kValue).toString() == value && widget->property(kValue).isValid()) return;
    widget->setProperty(kValue, value);
    // A value change travels as its own event type, which the bridges cast to.
    if (!QAccessible::isActive()) return;
    QAccessibleValueChangeEvent e(widget, value);
    QAccessible::updateAccessibility(&e);
}

void setAccessibleHelp(QWidget* widget, const QString& help) {
    if (widget->property(kHelp).toString() == help && widget->property(kHelp).isValid()) return;
    widget->setProperty(kHelp, help);
    notify(widget, QAccessible::HelpChanged);
}

void setAccessibleActions(QWidget* widget, std::function<std::vector<AccessibleAction>()> actions) {
    // The old holder goes first, since the lookup by name expects at most one. An empty function
    // leaves none, which brings the standard actions back.
    delete actionsOf(widget);
    if (actions) new ActionsHolder(widget, std::move(actions));
}

void setAccessibleNumber(QWidget* widget, AccessibleNumber number) {
    // Replaces the earlier number, again so that only one holder has the name. No event is sent.
    delete numberOf(widget);
    new NumberHolder(widget, std::move(number));
}

void setAccessibleSelected(QWidget* widget, bool selected) {
    // An unset property reads as false, so deselecting a widget that was never selected does
    // nothing.
    if (widget->property(kSelected).toBool() == selected) return;
    widget->setProperty(kSelected, selected);
    if (!QAccessible::isActive()) return;
    QAccessible::State changed;
    // This state marks which flags changed, not their new values, so it is true for deselecting as
    // well. The new value is read from state(), which is why the property is stored first.
    changed.selected = true;
    QAccessibleStateChangeEvent e(widget, changed);
    QAccessible::updateAccessibility(&e);
}

}  // namespace norvale::platform
