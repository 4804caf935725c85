#include "recording/CaptureWatchdog.h"

#include "platform/system/DiskSpace.h"
#include "platform/x11/PointerMonitor.h"
#include "platform/system/SleepMonitor.h"
#include "platform/x11/WindowState.h"

namespace norvale {

CaptureWatchdog::Environment CaptureWatchdog::Environment::live() {
    // Opened once per take; without an X server the pointer is never over the content, which
    // keeps the stall rule from restarting anything.
    std::shared_ptr<platform::PointerMonitor> pointer = platform::PointerMonitor::open();
    std::shared_ptr<platform::WindowState> windows = platform::WindowState::open();
    Environment env;
    env.secondsSincePointerMoved = [pointer] { return pointer ? pointer->secondsSinceMoved() : 0.0; };
    env.pointerLocation = [pointer]() -> std::optional<platform::Point> {
        return pointer ? pointer->location() : std::nullopt;
    };
    env.isWindowOnScreen = [windows](uint32_t window) { return windows && windows->isViewable(window); };
    env.availableDiskSpace = [](const std::filesystem::path& folder) { return platform::availableDiskSpace(folder); };
    env.mainDisplayHeight = [pointer] { return pointer ? pointer->mainDisplayHeight() : 0.0; };
    env.observeSleep = [](std::function<void(std::shared_ptr<void>)> onWillSleep) {
        return platform::SleepMonitor::observe(std::move(onWillSleep));
    };
    return env;
}

}  // namespace norvale
