/*
 * Multiplies the free blocks statvfs reports by their size, widened first so that the product is
 * computed in unsigned long long.
 */
#include "platform/system/DiskSpace.h"

#include <limits>
#include <sys/statvfs.h>

namespace norvale::platform {

std::optional<int64_t> availableDiskSpace(const std::filesystem::path& directory) {
    struct statvfs st {};
    if (::statvfs(directory.c_str(), &st) != 0) return std::nullopt;
    const unsigned long long bytes = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
    // A larger count would turn negative in the cast, so it is capped.
    if (bytes > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) {
        return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(bytes);
}

}  // namespace norvale::platform
