#include "library/ActiveRecordings.h"

#include "platform/core/Logger.h"

#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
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

// The last component, also of a path that ends in "/".
std::string folderName(const std::filesystem::path& path) {
    const std::filesystem::path normal = path.lexically_normal();
    return normal.has_filename() ? normal.filename().string() : normal.parent_path().filename().string();
}

// Opens the folder itself, never a link to it; -1 on failure. The lock and the probe of
// another process's lock open the folder the same way.
int openFolderReadOnly(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens and locks the folder without waiting: the descriptor, or -1 with the error.
struct LockAttempt {
    int fd = -1;
    int error = 0;         // errno of the open or of the lock
    bool opened = false;   // the folder opened, so `error` is the lock's
};

LockAttempt lockFolder(const std::filesystem::path& path) {
    LockAttempt attempt;
    attempt.fd = openFolderReadOnly(path);
    if (attempt.fd < 0) {
        attempt.error = errno;
        return attempt;
    }
    attempt.opened = true;
    if (::flock(attempt.fd, LOCK_EX | LOCK_NB) != 0) {
        attempt.error = errno;
        ::close(attempt.fd);
        attempt.fd = -1;
    }
    return attempt;
}

// Takes the folder's entry: the lock attempt, or none when the folder has an entry already.
std::optional<LockAttempt> enter(const std::string& key, const std::filesystem::path& path) {
    {
        std::lock_guard lock(registry().mutex);
        if (registry().entries.count(key)) return std::nullopt;
    }
    // The open and the lock touch the disk: done outside the registry's lock.
    LockAttempt attempt = lockFolder(path);
    std::lock_guard lock(registry().mutex);
    if (!registry().entries.emplace(key, attempt.fd).second) {
        if (attempt.fd >= 0) ::close(attempt.fd);
        return std::nullopt;   // another thread of ours took it meanwhile
    }
    return attempt;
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
    const auto attempt = enter(key(folder), folder.url);
    // Only a lock that is refused is worth a line; a folder that cannot be opened is not.
    if (attempt && attempt->opened && attempt->fd < 0)
        platform::logError(lcCapture(), QStringLiteral("Couldn’t lock %1, so another copy of the app could recover it: %2")
                                            .arg(QString::fromStdString(folderName(folder.url)),
                                                 QString::fromUtf8(std::strerror(attempt->error))));
}

int ActiveRecordings::tryInsert(const SessionFolder& folder) {
    const std::string k = key(folder);
    const auto attempt = enter(k, folder.url);
    if (attempt) return attempt->error;
    std::lock_guard lock(registry().mutex);
    const auto it = registry().entries.find(k);
    return it != registry().entries.end() && it->second >= 0 ? 0 : EWOULDBLOCK;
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
    {
        std::lock_guard lock(registry().mutex);
        if (registry().entries.count(k)) return true;
    }
    // A lock this probe can take is nobody's; closing the descriptor lets it go again.
    const int fd = openFolderReadOnly(folder.url);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool ActiveRecordings::holdsLock(const SessionFolder& folder) {
    const std::string k = key(folder);
    std::lock_guard lock(registry().mutex);
    const auto it = registry().entries.find(k);
    return it != registry().entries.end() && it->second >= 0;
}

}  // namespace norvale
