#pragma once
// Free space on the volume that holds a path, as an unprivileged process may use it.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace norvale::platform {

// Bytes available to unprivileged users (statvfs f_bavail × f_frsize); nothing when the
// volume cannot be read.
std::optional<int64_t> availableDiskSpace(const std::filesystem::path& directory);

}  // namespace norvale::platform
