#pragma once
// Keeps the screen saver and idle sleep away while a take runs, through the session bus's
// org.freedesktop.ScreenSaver.Inhibit. Without a session bus or such a service it logs and
// does nothing. GUI thread.

#include <QString>

#include <memory>

namespace norvale::platform {

class ActivityInhibitor {
public:
    // Begins the activity; it ends when the returned token is released (on the GUI thread).
    static std::shared_ptr<void> begin(const QString& reason);
    // Whether the screen saver service answered with a cookie for an activity still running.
    static bool isInhibiting();
};

}  // namespace norvale::platform
