#pragma once
// The control bar of a take of one whole monitor, shown with its recording face on that
// monitor, for tests that look at the bar on screen or at a movie of the monitor beneath it.

#include "capture/SourceCatalog.h"
#include "hud/ControlBarController.h"
#include "hud/ControlBarModel.h"
#include "hud/ControlBarView.h"
#include "hud/RecordButton.h"
#include "picker/PickerModel.h"
#include "platform/core/HostClock.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "session/AppSettings.h"
#include "support/EventLoop.h"
#include "platform/desktop/support/XcbTree.h"

#include <QRect>

#include <optional>

namespace norvale::testing {

struct RecordingBar {
    explicit RecordingBar(const DisplayInfo& monitor)
        : bar(ControlBarController::Dependencies{
              .model = model,
              .picker = picker,
              .settings = settings,
              .scheduler = platform::MainThreadScheduler::shared(),
              .prefs = prefs,
              .announcer = announcer,
          }) {
        whole.source = CaptureSource::display(monitor.id);
        whole.displayID = monitor.id;
        whole.screenRect = monitor.frame;
        picker.setSelection(whole);
        bar.show(monitor.id);
        model.setPhase(ControlBarPhase::recording());
        model.setClock(RecordingClock(platform::MediaTime::fromNanoseconds(platform::hostTimeNs())));
    }

    // Places the bar as for the take of the whole monitor; the capsule's rectangle on screen
    // once its stop button shows there, none when it never does.
    std::optional<QRect> placeForTheTake() {
        bar.placeForRecording(whole);
        RecordButton* stop = bar.view()->stopButton();
        const bool shown = pumpUntil([&] {
            if (!stop->isVisible() || bar.panelContentSize() != bar.contentSize()) return false;
            const QPoint red = stop->mapToGlobal(QPoint(3, 14));
            return near(grabScreen(red.x(), red.y(), 1, 1).pixel(0, 0), qRgb(255, 59, 48), 30);
        });
        if (!shown) return std::nullopt;
        return QRect(bar.view()->mapToGlobal(QPoint(0, 0)), bar.view()->size());
    }

    platform::UserDefaults defaults;
    AppSettings settings{defaults};
    ControlBarModel model;
    PickerModel picker{PickerModel::Mode::display};
    platform::FakeAccessibilityPrefs prefs;
    platform::FakeAnnouncer announcer;
    CaptureSelection whole;
    ControlBarController bar;
};

}  // namespace norvale::testing
