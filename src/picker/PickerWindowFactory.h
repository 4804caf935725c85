#pragma once
// Makes the picker's real windows: an overlay window per display (with a picture of the
// monitor under its dimming when no compositing manager can show the live desktop through it)
// and the window-list panel, each shown through the shared panel fade. GUI thread.

#include "picker/PickerViewFactory.h"

#include <QImage>

#include <functional>

namespace norvale {

namespace platform {
class AccessibilityPrefs;
class Announcer;
class Beeper;
class Scheduler;
}  // namespace platform

class PickerWindowFactory final : public PickerViewFactory {
public:
    // The picture of a display's monitor without our windows, or a null image.
    using BackdropSource = std::function<QImage(const DisplayInfo&)>;

    // Every reference is not owned and outlives the factory.
    PickerWindowFactory(platform::Scheduler& scheduler, platform::AccessibilityPrefs& prefs,
                        platform::Beeper& beeper, platform::Announcer& announcer);

    // The monitor's picture from the X server (our windows left out), or a null image.
    static QImage grabMonitor(const DisplayInfo& display);
    // Replaces where backdrops come from; an empty function takes none.
    void setBackdropSource(BackdropSource source) { m_backdrop = std::move(source); }

    std::unique_ptr<PickerOverlay> makeOverlay(const DisplayInfo& display, PickerOverlayViewDelegate& delegate) override;
    std::unique_ptr<WindowListPanel> makeWindowListPanel(WindowListModel& model) override;
    void resetCursor() override;

private:
    platform::Scheduler& m_scheduler;
    platform::AccessibilityPrefs& m_prefs;
    platform::Beeper& m_beeper;
    platform::Announcer& m_announcer;
    BackdropSource m_backdrop;
};

}  // namespace norvale
