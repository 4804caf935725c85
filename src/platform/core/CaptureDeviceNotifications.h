#pragma once
// The one notification that capture devices came or went: camera nodes appearing, vanishing or
// changing permissions, and microphone sources arriving or leaving. Posted on the default
// notification center; observers list the devices again.

namespace norvale::platform {

inline constexpr const char* kCaptureDevicesChangedNotification = "capture devices changed";

}  // namespace norvale::platform
