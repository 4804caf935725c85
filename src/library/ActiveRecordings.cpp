#include "library/ActiveRecordings.h"

#include "platform/core/Logger.h"

#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace norvale {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, int> entries;   // key → lock descriptor or -1; guarded by mutex
};

Registry& registry() {
    static Registry r;
    return r;
}

// Opens the folder itself (never a link to it) and locks it without waiting; -1 on failure.
int lockFolder(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        platform::logError(lcApp(), QStringLiteral("Couldn’t open %1 to lock it: %2")
                                        .arg(platform::privateArg(path.filename().string()), QString::fromUtf8(std::strerror(errno))));
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        platform::logError(lcApp(), QStringLiteral("Couldn’t lock %1: %2")
                                        .arg(platform::privateArg(path.filename().string()), QString::fromUtf8(std::strerror(errno))));
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string ActiveRecordings::key(const SessionFolder& folder) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(folder.url, ec);
    if (ec) absolute = folder.url;
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

void ActiveRecordings::insert(const SessionFolder& folder) {
    const std::string k = key(folder);
    {
        std::lock_guard lock(registry().mutex);
        if (registry().entries.count(k)) return;
    }
    // The open and the lock touch the disk: done outside the registry's lock.
    const int fd = lockFolder(folder.url);
    std::lock_guard lock(registry().mutex);
    if (!registry().entries.emplace(k, fd).second && fd >= 0) ::close(fd);
}

void ActiveRecordings::remove(const SessionFolder& folder) {
    const std::string k = key(folder);
    std::lock_guard lock(registry().mutex);
    const auto it = registry().entries.find(k);
    if (it == registry().entries.end()) return;
    if (it->second >= 0) ::close(it->second);
    registry().entries.erase(it);
}

bool ActiveRecordings::contains(const SessionFolder& folder) {
    const std::string k = key(folder);
    std::lock_guard lock(registry().mutex);
    return registry().entries.count(k) > 0;
}

bool ActiveRecordings::holdsLock(const SessionFolder& folder) {
    const std::string k = key(folder);
    std::lock_guard lock(registry().mutex);
    const auto it = registry().entries.find(k);
    return it != registry().entries.end() && it->second >= 0;
}

}  // namespace norvale
