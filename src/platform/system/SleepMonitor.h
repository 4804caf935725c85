#pragma once
// Tells observers that the system is about to sleep (logind's PrepareForSleep on the system
// bus), and holds a delay inhibitor while anyone observes, so that a take has a moment to
// finalise its files first. Each observer is handed a hold with the notification: the
// inhibitor is released once every hold of that notification is gone, or after
// kLongestDelayNs, whichever comes first. Without a system bus it logs once and never calls.
// Observers may register from any thread; they are called on the GUI thread.

#include <QDBusConnection>

#include <cstdint>
#include <functional>
#include <memory>

namespace norvale::platform {

class SleepMonitor {
public:
    // The longest the sleep waits for the holds; logind's own default limit is 5 s.
    static constexpr int64_t kLongestDelayNs = 5'000'000'000;

    // The registration lasts as long as the returned token. `onWillSleep` gets the hold: keep
    // it until the work that must end before the sleep has ended.
    static std::shared_ptr<void> observe(std::function<void(std::shared_ptr<void> hold)> onWillSleep);
    // The bus logind is asked on; the system bus unless another one is given before the first
    // observer registers. GUI thread.
    static void useBus(const QDBusConnection& bus);
    // Whether a delay inhibitor is held now. GUI thread.
    static bool holdsInhibitor();
};

}  // namespace norvale::platform
