#include "library/SessionFolderDeletion.h"

#include "library/SessionsDirectory.h"
#include "platform/core/Logger.h"
#include "platform/core/UniqueFd.h"

#include <QString>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

platform::FileError fileError(const char* operation, const std::filesystem::path& path, int code = errno) {
    return platform::FileError{code, operation, path.string()};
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

// A folder moved aside while it goes: ".<name>.deleting-<pid>-<n>" for a deletion of
// everything, ".<name>.cleaning-<pid>-<n>" for a clean-up; <pid> is the process that moved it.
struct MovedAside {
    std::string name;   // the folder's own name
    bool isCleanUp = false;
    pid_t process = 0;
};

std::optional<MovedAside> movedAside(const std::string& name) {
    static const std::regex pattern(R"(^\.(.+)\.(deleting|cleaning)-([0-9]{1,9})-[0-9]{1,20}$)");
    std::smatch match;
    if (!std::regex_match(name, match, pattern)) return std::nullopt;
    return MovedAside{match[1].str(), match[2].str() == "cleaning", static_cast<pid_t>(std::stol(match[3].str()))};
}

// Where `path` waits while it goes: a hidden name beside it, unique to this process.
std::filesystem::path asideName(const std::filesystem::path& path, const char* kind) {
    static std::atomic<uint64_t> s_moves{0};
    return path.parent_path() / ("." + path.filename().string() + "." + kind + "-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(s_moves.fetch_add(1)));
}

bool processIsAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// An entry of a session folder as a clean-up sees it.
struct Entry {
    enum class Kind {
        ownFile,      // a plain file under one of the app's names: removed
        notRegular,   // one of the app's names, but a FIFO, device, link or folder: the app never makes one
        foreign,      // a name the app never uses
    };
    std::string name;
    Kind kind = Kind::foreign;
};

// The entries of the directory open as `dirFd`, as lstat sees them; entries that go meanwhile
// are left out.
platform::Expected<std::vector<Entry>, platform::FileError> entriesOf(int dirFd, const std::filesystem::path& path) {
    const int own = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return platform::unexpected(fileError("dup", path));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(own), &::closedir);
    if (!dir) {
        const auto error = fileError("opendir", path);
        ::close(own);
        return platform::unexpected(error);
    }
    // A duplicate shares the read position: start from the first entry.
    ::rewinddir(dir.get());
    std::vector<Entry> entries;
    while (true) {
        errno = 0;
        const dirent* found = ::readdir(dir.get());
        if (!found) {
            if (errno != 0) return platform::unexpected(fileError("readdir", path));
            break;
        }
        Entry entry{found->d_name};
        if (entry.name == "." || entry.name == "..") continue;
        struct stat st {};
        if (::fstatat(dirFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return platform::unexpected(fileError("stat", path / entry.name));
        }
        if (SessionFolder::isOwnFileName(entry.name))
            entry.kind = S_ISREG(st.st_mode) ? Entry::Kind::ownFile : Entry::Kind::notRegular;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Removes the app's own plain files from the directory open as `dirFd` ("session.json" last);
// returns the entries left.
platform::Expected<std::vector<Entry>, platform::FileError> removeOwnFiles(int dirFd, const std::filesystem::path& path) {
    auto entries = entriesOf(dirFd, path);
    if (!entries) return platform::unexpected(entries.error());
    const auto remove = [&](const std::string& name) -> platform::Expected<void, platform::FileError> {
        if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) return platform::unexpected(fileError("unlink", path / name));
        return {};
    };
    std::vector<Entry> left;
    bool hasManifest = false;
    for (Entry& entry : *entries) {
        if (entry.kind != Entry::Kind::ownFile) {
            left.push_back(std::move(entry));
        } else if (entry.name == SessionFolder::kManifestFileName) {
            hasManifest = true;
        } else if (auto removed = remove(entry.name); !removed) {
            return platform::unexpected(removed.error());
        }
    }
    if (hasManifest) {
        if (auto removed = remove(std::string(SessionFolder::kManifestFileName)); !removed) return platform::unexpected(removed.error());
    }
    return left;
}

// Ends the clean-up of the folder open as `dirFd`, moved aside to `aside` from `original`: the
// app's files go, then the folder when nothing is left; otherwise it goes back to its name with
// what is left in it, each entry logged under `category`.
platform::Expected<void, platform::FileError> finishCleanUp(int dirFd, const std::filesystem::path& aside,
                                                            const std::filesystem::path& original, const QLoggingCategory& category) {
    const QString folderName = QString::fromStdString(original.filename().string());
    const auto putBack = [&]() -> platform::Expected<void, platform::FileError> {
        if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, original.c_str(), RENAME_NOREPLACE) == 0) return {};
        const auto error = fileError("rename", original);
        platform::logError(category, QStringLiteral("Couldn’t put %1 back in its place: %2").arg(folderName, QString::fromUtf8(std::strerror(error.code))));
        return platform::unexpected(error);
    };
    auto left = removeOwnFiles(dirFd, original);
    if (!left) {
        (void)putBack();
        return platform::unexpected(left.error());
    }
    if (left->empty()) {
        if (::rmdir(aside.c_str()) == 0) return {};
        if (errno != ENOTEMPTY && errno != EEXIST) {
            const auto error = fileError("rmdir", original);
            (void)putBack();
            return platform::unexpected(error);
        }
    }
    for (const Entry& entry : *left) {
        const QString why = entry.kind == Entry::Kind::notRegular ? QStringLiteral("it isn’t a regular file")
                                                                  : QStringLiteral("the app didn’t make it");
        platform::logNotice(category, QStringLiteral("Left %1 in %2: %3").arg(platform::privateArg(entry.name), folderName, why));
    }
    return putBack();
}

}  // namespace

platform::Expected<void, platform::FileError> cleanUpSessionFolder(const SessionFolder& folder, const QLoggingCategory& category) {
    std::filesystem::path path = folder.url.lexically_normal();
    if (!path.has_filename()) path = path.parent_path();
    platform::UniqueFd dirFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dirFd.fd < 0) {
        // O_NOFOLLOW answers ELOOP for a link; a link is not a folder we may clean up.
        return platform::unexpected(fileError("open", path, errno == ELOOP ? ENOTDIR : errno));
    }
    // Moved aside first, as a deletion is: a folder that cannot leave its place (a mount point, a
    // parent that can't be written) fails before anything in it goes, the library no longer lists
    // it meanwhile, and no writer of the app adds to it by its name.
    const std::filesystem::path aside = asideName(path, "cleaning");
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) return platform::unexpected(fileError("rename", path));
    return finishCleanUp(dirFd.fd, aside, path, category);
}

int finishInterruptedDeletions(const std::filesystem::path& recordingsFolder) {
    const std::filesystem::path sessions = recordingsFolder / kSessionsDirectoryName;
    std::vector<std::pair<std::string, MovedAside>> leftovers;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(sessions.c_str()), &::closedir);
        if (!dir) return 0;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            const auto moved = movedAside(name);
            // A deletion of this process or of one still running is under way.
            if (!moved || moved->process == ::getpid() || processIsAlive(moved->process)) continue;
            leftovers.emplace_back(name, *moved);
        }
    }
    int removed = 0;
    for (const auto& [name, moved] : leftovers) {
        const std::filesystem::path path = sessions / name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        platform::Expected<void, platform::FileError> result;
        if (fd < 0) {
            result = platform::unexpected(fileError("open", path));
        } else if (moved.isCleanUp) {
            // Only the app's files go; the folder goes back to its name when anything else is in it.
            result = finishCleanUp(fd, path, sessions / moved.name, lcApp());
            ::close(fd);
        } else if (result = emptyDirectory(fd, path); result && ::rmdir(path.c_str()) != 0) {
            result = platform::unexpected(fileError("rmdir", path));
        }
        if (!result) {
            platform::logError(lcApp(), (moved.isCleanUp ? QStringLiteral("Couldn’t finish cleaning up %1: %2")
                                                          : QStringLiteral("Couldn’t finish deleting %1: %2"))
                                            .arg(QString::fromStdString(name), QString::fromUtf8(std::strerror(result.error().code))));
            continue;
        }
        ++removed;
        platform::logInfo(lcApp(), (moved.isCleanUp ? QStringLiteral("Finished cleaning up %1") : QStringLiteral("Finished deleting %1"))
                                       .arg(QString::fromStdString(name)));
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
    const std::filesystem::path aside = asideName(path, "deleting");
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
