/*
 * Makes, locks, sweeps and deletes the per-run folders inside a destination. A created object
 * holds two descriptors: the destination, through which the folder is made and unlinked by name,
 * and the folder itself, which carries the lock and through which its contents are deleted. The
 * sweep tells a live folder from a dead one only by whether it can take that lock, so the
 * descriptor has to stay open until the folder is unlinked. A lock descriptor of -1 marks an
 * object that owns nothing.
 */
#include "export/ExportStagingFolder.h"

#include "library/ExportWorkFolder.h"
#include "library/SessionFolderDeletion.h"

#include <QUuid>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace norvale {

namespace fs = std::filesystem;

namespace {

constexpr int kCreationAttempts = 3;

// The default for code reads errno at the moment of the call, so callers build the error before
// closeFd or unlinkat can overwrite it.
platform::FileError fileError(const char* operation, const fs::path& path, int code = errno) {
    return platform::FileError{code, operation, path.string()};
}

// O_NOFOLLOW makes a link under that name fail to open. O_CLOEXEC keeps the descriptor out of
// executed programs, where an inherited copy would keep the flock alive.
int openDirectoryAt(int parentFd, const char* name) {
    return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

bool ExportStagingFolder::isStagingFolderName(std::string_view name) {
    // The prefix has 11 characters. For ".Export" the first substr just yields the 7 there are and
    // the comparison fails, so substr(11), which would throw, is not reached.
    return name.substr(0, kNamePrefix.size()) == kNamePrefix && ExportWorkFolder::isUuidText(name.substr(kNamePrefix.size()));
}

platform::Expected<ExportStagingFolder, platform::FileError> ExportStagingFolder::create(const fs::path& destination) {
    int parentFd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return platform::unexpected(fileError("open", destination));
    for (int attempt = 0; attempt < kCreationAttempts; ++attempt) {
        const std::string name =
            std::string(kNamePrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        const fs::path url = destination / name;
        if (::mkdirat(parentFd, name.c_str(), 0700) != 0) {
            // A taken name costs one attempt, and the next round draws a new UUID.
            if (errno == EEXIST) continue;
            const auto error = fileError("mkdir", url);
            closeFd(parentFd);
            return platform::unexpected(error);
        }
        int lockFd = openDirectoryAt(parentFd, name.c_str());
        if (lockFd < 0) {
            const auto error = fileError("open", url);
            ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
            closeFd(parentFd);
            return platform::unexpected(error);
        }
        // Another export's clean-up may have taken the new, still unlocked folder first.
        struct stat st {};
        // A link count of 0 means the folder was deleted after it was opened: the lock then
        // succeeds, but on a directory that no longer has a name.
        if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0 || ::fstat(lockFd, &st) != 0 || st.st_nlink == 0) {
            closeFd(lockFd);
            continue;
        }
        return ExportStagingFolder(url, parentFd, lockFd);
    }
    closeFd(parentFd);
    // Each attempt lost its folder or its name. errno may be stale by now, so EEXIST is passed
    // explicitly.
    return platform::unexpected(fileError("mkdir", destination / kNamePrefix, EEXIST));
}

int ExportStagingFolder::removeAbandoned(const fs::path& destination) {
    int parentFd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return 0;
    // Names are collected first, so that no entry is deleted while readdir is still walking the
    // directory.
    std::vector<std::string> names;
    // closedir also closes the descriptor given to fdopendir, so it gets a duplicate and parentFd
    // stays usable below.
    if (DIR* dir = ::fdopendir(::fcntl(parentFd, F_DUPFD_CLOEXEC, 0))) {
        while (const dirent* entry = ::readdir(dir)) {
            if (isStagingFolderName(entry->d_name)) names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    int removed = 0;
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        int folderFd = openDirectoryAt(parentFd, name.c_str());
        if (folderFd < 0) continue;
        // A running export holds its folder's lock until the folder is gone.
        if (::flock(folderFd, LOCK_EX | LOCK_NB) == 0 && removeDirectoryContents(folderFd, destination / name) &&
            ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0)
            ++removed;
        // This also drops the lock, so a folder that could not be emptied is open to the next
        // sweep.
        closeFd(folderFd);
    }
    closeFd(parentFd);
    return removed;
}

ExportStagingFolder::ExportStagingFolder(fs::path url, int parentFd, int lockFd)
    : m_url(std::move(url)), m_parentFd(parentFd), m_lockFd(lockFd) {}

ExportStagingFolder::ExportStagingFolder(ExportStagingFolder&& other) noexcept
    : m_url(std::move(other.m_url)),
      m_parentFd(std::exchange(other.m_parentFd, -1)),
      m_lockFd(std::exchange(other.m_lockFd, -1)) {}

ExportStagingFolder& ExportStagingFolder::operator=(ExportStagingFolder&& other) noexcept {
    // Without this test a self-assignment would delete the folder it is meant to keep. Otherwise
    // the old folder goes first, while its path and descriptors are still here.
    if (this != &other) {
        (void)remove();
        m_url = std::move(other.m_url);
        m_parentFd = std::exchange(other.m_parentFd, -1);
        m_lockFd = std::exchange(other.m_lockFd, -1);
    }
    return *this;
}

ExportStagingFolder::~ExportStagingFolder() { (void)remove(); }

platform::Expected<void, platform::FileError> ExportStagingFolder::remove() {
    if (m_lockFd < 0) return {};
    // Emptied and removed while still locked, so no other export's clean-up races with it.
    auto result = removeDirectoryContents(m_lockFd, m_url);
    // A folder that is already gone counts as removed. When emptying failed, rmdir is not tried
    // and the first error is kept.
    if (result && ::unlinkat(m_parentFd, m_url.filename().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        result = platform::unexpected(fileError("rmdir", m_url));
    // Let go even after a failure: what is left is then unlocked, and a later removeAbandoned can
    // take it.
    closeFd(m_lockFd);
    closeFd(m_parentFd);
    return result;
}

}  // namespace norvale
