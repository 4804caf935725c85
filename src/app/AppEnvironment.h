#pragma once
// Everything the take coordinator talks to: the presenters behind their interfaces, the live
// inputs, a factory for Space watchers, the session services and the recordings library. The
// coordinator uses nothing else, so a take runs the same with substitute presenters and
// services. Start-up fills it with the live objects.

#include "app/AppWindowPresenting.h"
#include "app/LiveInputsControlling.h"
#include "hud/ControlBarPresenting.h"
#include "hud/CountdownPresenting.h"
#include "hud/RecordingOutlinePresenting.h"
#include "picker/SourcePicking.h"
#include "platform/x11/ActiveWindow.h"
#include "recording/BubblePresenting.h"
#include "recording/RecorderServices.h"
#include "recording/RecordingFlow.h"
#include "session/SessionFolder.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace norvale {

// What the coordinator does with the recordings library: reload every summary, or one.
struct LibraryServices {
    std::function<QCoro::Task<>()> reload = []() -> QCoro::Task<> { co_return; };
    std::function<QCoro::Task<>(SessionFolder)> reloadFolder = [](SessionFolder) -> QCoro::Task<> { co_return; };
};

struct AppEnvironment {
    std::shared_ptr<SourcePicking> picker;
    std::shared_ptr<ControlBarPresenting> controlBar;
    std::shared_ptr<CountdownPresenting> countdown;
    std::shared_ptr<BubblePresenting> bubble;
    std::shared_ptr<RecordingOutlinePresenting> outline;
    std::shared_ptr<AppWindowPresenting> windows;
    std::shared_ptr<LiveInputsControlling> inputs;
    // A new, not yet started Space watcher for a display.
    RecordingFlow::MakeSpaceTracker makeSpaceTracker;
    RecorderServices services;
    LibraryServices library;
    // Gives the keyboard back to the window that had it before the picker; may be null.
    std::shared_ptr<platform::ActiveWindow> activeWindow;
    // Keeps the screen awake during a take; empty: the desktop's screen-saver inhibitor.
    RecordingFlow::BeginActivity beginActivity;
};

}  // namespace norvale
