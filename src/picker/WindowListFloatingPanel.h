#pragma once
// The window list's window: a floating panel one level above the picker's overlays that takes
// the keyboard, a rounded glass rectangle (without a compositing manager drawn opaque and cut
// to its shape), with the list view as its content. Escape anywhere in it closes the list.
// GUI thread.

#include "platform/desktop/FloatingPanel.h"

namespace norvale {

namespace platform {
class AccessibilityPrefs;
class Announcer;
class Beeper;
}  // namespace platform

class WindowListModel;
class WindowListView;

class WindowListFloatingPanel final : public platform::FloatingPanel {
    Q_OBJECT

public:
    static constexpr int kWidth = 380;
    static constexpr int kHeight = 440;
    static constexpr double kCornerRadius = 22;
    static inline const QString kAccessibleName = QStringLiteral("Windows");

    // Every reference is not owned and outlives the panel.
    WindowListFloatingPanel(WindowListModel& model, platform::Beeper& beeper, platform::Announcer& announcer,
                            platform::AccessibilityPrefs& prefs);

    WindowListView& view() { return *m_view; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    WindowListModel& m_model;
    platform::AccessibilityPrefs& m_prefs;
    WindowListView* m_view;
};

}  // namespace norvale
