#pragma once
// The window that covers one display while the picker is open: a floating panel at the picker
// overlays' level that takes the keyboard, exactly the display's frame, with the overlay view
// as its content. Made hidden; the factory shows it. GUI thread.

#include "platform/core/Geometry.h"
#include "platform/desktop/FloatingPanel.h"

#include <cstdint>

namespace norvale {

namespace platform {
class AccessibilityPrefs;
class Scheduler;
}  // namespace platform

class PickerOverlayView;
class PickerOverlayViewDelegate;
struct DisplayInfo;

class PickerOverlayWindow final : public platform::FloatingPanel {
    Q_OBJECT

public:
    static constexpr int64_t kFadeNs = 150'000'000;

    // `delegate`, `scheduler` and `prefs` are not owned and outlive the window.
    PickerOverlayWindow(const DisplayInfo& display, PickerOverlayViewDelegate& delegate,
                        platform::Scheduler& scheduler, platform::AccessibilityPrefs& prefs);

    uint32_t displayID() const { return m_displayID; }
    // The display's frame and the usable part of its screen (the frame when Qt has no screen
    // of that name), in the model's global space.
    const platform::Rect& frame() const { return m_frame; }
    const platform::Rect& visibleFrame() const { return m_visibleFrame; }
    PickerOverlayView& view() { return *m_view; }

    // Shows a panel and, where a compositing manager can blend it, fades it in; without one
    // the panel simply appears.
    static void fadeIn(platform::FloatingPanel& panel, platform::Scheduler& scheduler);

private:
    const uint32_t m_displayID;
    const platform::Rect m_frame;
    platform::Rect m_visibleFrame;
    PickerOverlayView* m_view;   // child
};

}  // namespace norvale
