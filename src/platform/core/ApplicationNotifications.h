#pragma once
// Names of the application-wide notifications posted on the default NotificationCenter.

namespace norvale::platform {

// Posted on the GUI thread by the application's quit path, before the session writers are
// drained and the process ends: whatever holds unsaved work hands it to its writer now.
inline constexpr const char* kApplicationWillTerminateNotification = "application will terminate";

}  // namespace norvale::platform
