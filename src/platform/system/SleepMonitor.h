#pragma once
// Tells observers that the system is about to sleep (logind's PrepareForSleep on the system
// bus), and holds a delay inhibitor while anyone observes, so that a take has a moment to
// finalise its files first. Without a system bus it logs once and never calls. Observers may
// register from any thread; they are called on the GUI thread.

#include <functional>
#include <memory>

namespace norvale::platform {

class SleepMonitor {
public:
    // The registration lasts as long as the returned token.
    static std::shared_ptr<void> observe(std::function<void()> onWillSleep);
    // Calls every observer as logind would before sleeping; GUI thread. For tests.
    static void simulateWillSleep();
    // Whether a delay inhibitor is held now.
    static bool holdsInhibitor();
};

}  // namespace norvale::platform
