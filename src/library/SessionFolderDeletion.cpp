#include "library/SessionFolderDeletion.h"

#include "library/SessionsDirectory.h"
#include "platform/core/Logger.h"

#include <QString>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <regex>
#include <signal.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace norvale {

namespace {

platform::FileError fileError(const char* operation, const std::filesystem::path& path) {
    return platform::FileError{errno, operation, path.string()};
}

// Empties the directory open as `dirFd` (which it closes), working only through descriptors
// opened with O_NOFOLLOW so that a link swapped in meanwhile is unlinked rather than entered.
platform::Expected<void, platform::FileError> emptyDirectory(int dirFd, const std::filesystem::path& path) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        const auto error = fileError("opendir", path);
        ::close(dirFd);
        return platform::unexpected(error);
    }
    platform::Expected<void, platform::FileError> result;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) result = platform::unexpected(fileError("readdir", path));
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::filesystem::path child = path / name;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            result = platform::unexpected(fileError("stat", child));
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            const int childFd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd < 0) {
                result = platform::unexpected(fileError("open", child));
                break;
            }
            if (auto emptied = emptyDirectory(childFd, child); !emptied) {
                result = emptied;
                break;
            }
            if (::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0) {
                result = platform::unexpected(fileError("rmdir", child));
                break;
            }
        } else if (::unlinkat(::dirfd(dir), name.c_str(), 0) != 0) {
            result = platform::unexpected(fileError("unlink", child));
            break;
        }
    }
    ::closedir(dir);
    return result;
}

// ".<name>.deleting-<pid>-<n>": the pid of the process that moved the folder aside.
std::optional<pid_t> deletingProcess(const std::string& name) {
    static const std::regex pattern(R"(^\..+\.deleting-([0-9]{1,9})-[0-9]{1,20}$)");
    std::smatch match;
    if (!std::regex_match(name, match, pattern)) return std::nullopt;
    return static_cast<pid_t>(std::stol(match[1].str()));
}

bool processIsAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

int finishInterruptedDeletions(const std::filesystem::path& recordingsFolder) {
    const std::filesystem::path sessions = recordingsFolder / kSessionsDirectoryName;
    std::vector<std::string> leftovers;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(sessions.c_str()), &::closedir);
        if (!dir) return 0;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            const auto pid = deletingProcess(name);
            // A deletion of this process or of one still running is under way.
            if (!pid || *pid == ::getpid() || processIsAlive(*pid)) continue;
            leftovers.push_back(name);
        }
    }
    int removed = 0;
    for (const std::string& name : leftovers) {
        const std::filesystem::path path = sessions / name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        platform::Expected<void, platform::FileError> result;
        if (fd < 0) {
            result = platform::unexpected(fileError("open", path));
        } else if (result = emptyDirectory(fd, path); result && ::rmdir(path.c_str()) != 0) {
            result = platform::unexpected(fileError("rmdir", path));
        }
        if (!result) {
            platform::logError(lcApp(), QStringLiteral("Couldn’t finish deleting %1: %2")
                                            .arg(QString::fromStdString(name), QString::fromStdString(platform::logDescription(result.error()))));
            continue;
        }
        ++removed;
        platform::logInfo(lcApp(), QStringLiteral("Finished deleting %1").arg(QString::fromStdString(name)));
    }
    return removed;
}

platform::Expected<void, platform::FileError> removeDirectoryContents(int dirFd, const std::filesystem::path& path) {
    // fdopendir takes the descriptor it is given; the caller keeps its own.
    const int own = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return platform::unexpected(fileError("dup", path));
    // A duplicate shares the read position: start from the first entry.
    ::lseek(own, 0, SEEK_SET);
    return emptyDirectory(own, path);
}

platform::Expected<void, platform::FileError> deleteSessionFolder(const SessionFolder& folder) {
    std::filesystem::path path = folder.url.lexically_normal();
    if (!path.has_filename()) path = path.parent_path();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW answers ELOOP for a link; a link is not a folder we may delete.
        if (errno == ELOOP) errno = ENOTDIR;
        return platform::unexpected(fileError("open", path));
    }
    // The folder first moves aside under a hidden name: one that cannot leave its place (a mount
    // point, a parent that can't be written) fails before anything in it is lost, and the
    // library no longer lists it while it empties.
    static std::atomic<uint64_t> s_deletions{0};
    const std::filesystem::path aside =
        path.parent_path() / ("." + path.filename().string() + ".deleting-" + std::to_string(::getpid()) + "-" +
                              std::to_string(s_deletions.fetch_add(1)));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
        const auto error = fileError("rename", path);
        ::close(fd);
        return platform::unexpected(error);
    }
    // What a failure leaves goes back under its own name.
    const auto putBack = [&] { ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE); };
    if (auto emptied = emptyDirectory(fd, path); !emptied) {
        putBack();
        return emptied;
    }
    if (::rmdir(aside.c_str()) != 0) {
        const auto error = fileError("rmdir", path);
        putBack();
        return platform::unexpected(error);
    }
    return {};
}

}  // namespace norvale
