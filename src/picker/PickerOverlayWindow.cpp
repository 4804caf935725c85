/*
 * Sets up the panel for one display and provides the opacity fade for showing panels. Construction
 * places the window and view on the display's frame and looks up the usable area by screen name.
 * The fade runs on a repeating scheduler timer that holds its own handle and cancels itself.
 */
#include "picker/PickerOverlayWindow.h"

#include "picker/PickerOverlayView.h"
#include "platform/core/Scheduler.h"
#include "platform/desktop/QtRootSpace.h"
#include "platform/desktop/WindowLevels.h"
#include "session/DisplayInfo.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <memory>

namespace norvale {

namespace {

constexpr int64_t kFadeTickNs = 16'000'000;

}  // namespace

PickerOverlayWindow::PickerOverlayWindow(const DisplayInfo& display, PickerOverlayViewDelegate& delegate,
                                         platform::Scheduler& scheduler, platform::AccessibilityPrefs& prefs)
    : FloatingPanel(platform::WindowLevel::pickerOverlay),
      m_displayID(display.id),
      m_frame(display.frame),
      m_visibleFrame(display.frame),
      m_view(new PickerOverlayView(delegate, scheduler, prefs, this)) {
    setAcceptsFocus(true);
    setProperty(PickerOverlayView::kOverlayWindowProperty, true);
    setWindowTitle(QStringLiteral("Norvale picker"));
    // Rounds outwards to whole pixels, so a fractional frame is still fully covered.
    setGeometry(platform::toQtGlobal(m_frame).toAlignedRect());
    m_view->setGeometry(rect());
    // Focus given to the window lands on the view, which handles the keys.
    setFocusProxy(m_view);
    for (QScreen* screen : QGuiApplication::screens()) {
        if (!display.name.isEmpty() && screen->name() == display.name) {
            m_visibleFrame = platform::fromQtGlobal(QRectF(screen->availableGeometry()));
            break;
        }
    }
}

void PickerOverlayWindow::fadeIn(platform::FloatingPanel& panel, platform::Scheduler& scheduler) {
    if (!panel.isComposited()) {
        panel.show();
        return;
    }
    // Set before show(), so the panel does not flash at full opacity.
    panel.setWindowOpacity(0);
    panel.show();
    const int64_t start = scheduler.nowNs();
    QPointer<platform::FloatingPanel> target(&panel);
    // The callback must cancel its own timer, yet the handle exists only once every() returns;
    // sharing it bridges that gap.
    auto handle = std::make_shared<platform::TimerHandle>();
    *handle = scheduler.every(kFadeTickNs, [target, handle, start, &scheduler] {
        if (!target) {
            handle->cancel();
            return;
        }
        // Progress follows elapsed time, not the tick count: 16 ms of 150 gives about 0.11, and a
        // tick at 160 ms is capped at 1 and ends the fade.
        const double progress = std::min(1.0, double(scheduler.nowNs() - start) / double(kFadeNs));
        target->setWindowOpacity(progress);
        if (progress >= 1) handle->cancel();
    });
}

}  // namespace norvale
