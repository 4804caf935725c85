/*
 * Makes, locks, empties and removes private directories, mostly through descriptors and names
 * relative to them. create() walks down to the root, checks its owner and mode, makes a randomly
 * named folder there and passes both descriptors to the object. remove() later uses them to empty
 * the folder and unlink it. removeUnfinished() looks through a root for folders left behind and
 * takes the flock as the sign of life: a folder it can lock has no running export.
 */
#include "library/ExportWorkFolder.h"

#include "library/SessionFolderDeletion.h"
#include "platform/core/Logger.h"
#include "platform/core/UniqueFd.h"
#include "platform/core/UserFolders.h"

#include <QUuid>

#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace norvale {

namespace {

constexpr mode_t kPrivateMode = 0700;
// A new name is tried when the name exists already or when the new folder was lost before it could
// be locked.
constexpr int kCreationAttempts = 3;

// The default `code` is errno as it stands at the call, so a failure must be turned into an error
// before another system call can overwrite it. Checks that fail without a system call pass their
// code themselves.
platform::FileError fileError(const char* operation, const std::filesystem::path& path, int code = errno) {
    return platform::FileError{code, operation, path.string()};
}

using platform::UniqueFd;

int openDirectoryAt(int parentFd, const char* name) {
    return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Directories this call made, removed again (newest first) unless the call succeeds.
class CreatedDirectories {
public:
    ~CreatedDirectories() {
        // Children were added after their parents, so the reverse order empties a parent before
        // its turn. rmdir refuses a directory that has something in it, and the result is ignored,
        // so such a directory stays.
        for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) ::rmdir(it->c_str());
    }
    void add(std::filesystem::path path) { m_made.push_back(std::move(path)); }
    void keep() { m_made.clear(); }

private:
    std::vector<std::filesystem::path> m_made;
};

// Opens `path`, making each missing directory of it with mode 0700. The directories above the
// last `checked` components are the user's own business and are followed as they are; the last
// `checked` ones (ours) must be real directories, never links.
platform::Expected<UniqueFd, platform::FileError> openOrMakePath(const std::filesystem::path& path, int checked,
                                                           CreatedDirectories& made) {
    std::vector<std::filesystem::path> parts(path.begin(), path.end());
    // Iterating an absolute path yields "/" first, so a relative or empty path ends here with
    // EINVAL.
    if (parts.empty() || parts.front() != "/") return platform::unexpected(fileError("open", path, EINVAL));
    UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.fd < 0) return platform::unexpected(fileError("open", "/"));
    std::filesystem::path sofar = "/";
    // For "/home/u/.cache/org.norvale.Norvale/Exports" there are 6 parts; with `checked` 2 this is
    // 4, so only parts 4 and 5, the bundle folder and "Exports", are opened with O_NOFOLLOW.
    const int firstChecked = static_cast<int>(parts.size()) - checked;
    for (int i = 1; i < static_cast<int>(parts.size()); ++i) {
        const std::string name = parts[i].string();
        if (name.empty()) continue;
        sofar /= name;
        const bool ours = i >= firstChecked;
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (ours ? O_NOFOLLOW : 0);
        // One component at a time, relative to the directory already open: O_NOFOLLOW covers only
        // the last component of a path, so a single open of the whole path would follow links
        // further up.
        UniqueFd next(::openat(current.fd, name.c_str(), flags));
        if (next.fd < 0 && errno == ENOENT) {
            // EEXIST means the directory appeared after the failed open; the second open below
            // judges it by the same flags.
            if (::mkdirat(current.fd, name.c_str(), kPrivateMode) != 0 && errno != EEXIST) {
                return platform::unexpected(fileError("mkdir", sofar));
            }
            made.add(sofar);
            next = UniqueFd(::openat(current.fd, name.c_str(), flags));
        }
        if (next.fd < 0) {
            // With O_DIRECTORY a link answers ENOTDIR, like a file: a link is told apart as ELOOP.
            int code = errno;
            struct stat st {};
            if (ours && ::fstatat(current.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) code = ELOOP;
            return platform::unexpected(fileError("open", sofar, code));
        }
        current = std::move(next);
    }
    return current;
}

// The root must be ours and closed to others.
platform::Expected<void, platform::FileError> checkRoot(int rootFd, const std::filesystem::path& root) {
    struct stat st {};
    if (::fstat(rootFd, &st) != 0) return platform::unexpected(fileError("stat", root));
    // fstat succeeded, so errno says nothing here and EPERM is given explicitly.
    if (st.st_uid != ::geteuid()) return platform::unexpected(fileError("check owner of", root, EPERM));
    // The mask takes in the setuid, setgid and sticky bits as well, so 0755 and 01700 are both
    // reset to 0700.
    if ((st.st_mode & 07777) != kPrivateMode && ::fchmod(rootFd, kPrivateMode) != 0) {
        return platform::unexpected(fileError("chmod", root));
    }
    return {};
}

// The form must stay one that isWorkFolderName() accepts, without braces and with dashes, or
// removeUnfinished() would pass over the folder.
std::string newFolderName() {
    return std::string(ExportWorkFolder::kNamePrefix) +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace

std::optional<std::filesystem::path> ExportWorkFolder::defaultRoot() {
    const auto cache = platform::xdgCacheHome();
    if (!cache) return std::nullopt;
    // The two components added here are the two that create() refuses to follow as links.
    return *cache / platform::kBundleIdentifier / "Exports";
}

bool ExportWorkFolder::isWorkFolderName(std::string_view name) {
    // The second substr would throw on a name shorter than the prefix; the comparison before it
    // rules that out. "Export " alone leaves an empty rest, which fails the length check.
    return name.substr(0, kNamePrefix.size()) == kNamePrefix && isUuidText(name.substr(kNamePrefix.size()));
}

bool ExportWorkFolder::isUuidText(std::string_view uuid) {
    if (uuid.size() != 36) return false;
    for (size_t i = 0; i < uuid.size(); ++i) {
        // The groups of 8, 4, 4 and 4 digits put the dashes at 8, 13, 18 and 23, and the last 12
        // digits end at index 35.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // isxdigit is undefined for negative values, which a plain char may hold, hence the cast.
        if (dash ? uuid[i] != '-' : !std::isxdigit(static_cast<unsigned char>(uuid[i]))) return false;
    }
    return true;
}

platform::Expected<ExportWorkFolder, platform::FileError> ExportWorkFolder::create(const std::filesystem::path& root) {
    const std::filesystem::path normal = root.lexically_normal();
    CreatedDirectories made;
    // The bundle folder and the root are ours: neither may be a link.
    auto rootFd = openOrMakePath(normal, 2, made);
    if (!rootFd) return platform::unexpected(rootFd.error());
    if (auto checked = checkRoot(rootFd->fd, normal); !checked) return platform::unexpected(checked.error());

    for (int attempt = 0; attempt < kCreationAttempts; ++attempt) {
        const std::string name = newFolderName();
        const std::filesystem::path url = normal / name;
        if (::mkdirat(rootFd->fd, name.c_str(), kPrivateMode) != 0) {
            if (errno == EEXIST) continue;
            return platform::unexpected(fileError("mkdir", url));
        }
        UniqueFd folder(openDirectoryAt(rootFd->fd, name.c_str()));
        if (folder.fd < 0) {
            const auto error = fileError("open", url);
            ::unlinkat(rootFd->fd, name.c_str(), AT_REMOVEDIR);
            return platform::unexpected(error);
        }
        // Another copy's launch clean-up may have taken the new, unlocked folder first: it then
        // holds the lock, or has already removed the folder. Either way, take another name.
        struct stat st {};
        // The lock comes before the link count: a clean-up removes a folder only while holding its
        // lock, so a folder found linked after we lock it stays ours. A removed directory that is
        // still open can be locked too, and only its link count of 0 gives it away.
        if (::flock(folder.fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(folder.fd, &st) != 0 || st.st_nlink == 0) continue;
        // Up to here a return undoes the directories made on the way to the root. From here the
        // object owns both descriptors and closes them in remove().
        made.keep();
        return ExportWorkFolder(url, rootFd->release(), folder.release());
    }
    // Reached when every attempt moved on to another name.
    return platform::unexpected(fileError("mkdir", normal / kNamePrefix, EEXIST));
}

int ExportWorkFolder::removeUnfinished(const std::filesystem::path& root) {
    UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (rootFd.fd < 0) return 0;   // no root, or not one we would use: nothing of ours there
    // closedir closes the descriptor it was given, so the stream gets a duplicate and `rootFd`
    // stays open for the calls below. A failed duplicate is -1, which fdopendir refuses.
    DIR* dir = ::fdopendir(::fcntl(rootFd.fd, F_DUPFD_CLOEXEC, 0));
    if (!dir) return 0;
    // The names are gathered first because removing entries while readdir runs leaves it open
    // which ones it still reports.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (isWorkFolderName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);

    int removed = 0;
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(rootFd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        UniqueFd folder(openDirectoryAt(rootFd.fd, name.c_str()));
        if (folder.fd < 0) continue;
        // A running export holds its folder's lock; ours holds it until the folder is gone.
        if (::flock(folder.fd, LOCK_EX | LOCK_NB) != 0) continue;
        const std::filesystem::path url = root / name;
        auto result = removeDirectoryContents(folder.fd, url);
        // Tried only once the contents are gone, so `result` keeps the first error. A folder that
        // fails is logged and the loop goes on to the next.
        if (result && ::unlinkat(rootFd.fd, name.c_str(), AT_REMOVEDIR) != 0) {
            result = platform::unexpected(fileError("rmdir", url));
        }
        if (result) {
            ++removed;
            platform::logInfo(lcExport(), QStringLiteral("Removed the work files of an unfinished export"));
        } else {
            platform::logError(lcExport(), QStringLiteral("Couldn’t remove the work files of an unfinished export: %1")
                                               .arg(QString::fromStdString(platform::logDescription(result.error()))));
        }
    }
    return removed;
}

ExportWorkFolder::ExportWorkFolder(std::filesystem::path url, int rootFd, int lockFd)
    : m_url(std::move(url)), m_rootFd(rootFd), m_lockFd(lockFd) {}

// The source is left with -1 in both descriptors, so its destructor returns early from remove()
// and does not delete the folder that has just moved.
ExportWorkFolder::ExportWorkFolder(ExportWorkFolder&& other) noexcept
    : m_url(std::move(other.m_url)), m_rootFd(std::exchange(other.m_rootFd, -1)),
      m_lockFd(std::exchange(other.m_lockFd, -1)) {}

ExportWorkFolder& ExportWorkFolder::operator=(ExportWorkFolder&& other) noexcept {
    // Without this check, assigning an object to itself would delete its own folder. Otherwise the
    // folder held so far is removed first, and an error from that is dropped.
    if (this != &other) {
        (void)remove();
        m_url = std::move(other.m_url);
        m_rootFd = std::exchange(other.m_rootFd, -1);
        m_lockFd = std::exchange(other.m_lockFd, -1);
    }
    return *this;
}

// A failure cannot be reported from here; a caller that needs to know calls remove() itself
// beforehand.
ExportWorkFolder::~ExportWorkFolder() { (void)remove(); }

platform::Expected<void, platform::FileError> ExportWorkFolder::remove() {
    // A negative descriptor marks an object that was moved from or has already let go.
    if (m_lockFd < 0) return {};
    // Emptied and removed while still locked, so no clean-up elsewhere races with it.
    auto result = removeDirectoryContents(m_lockFd, m_url);
    // ENOENT counts as success, since the folder is gone as wanted.
    if (result && ::unlinkat(m_rootFd, m_url.filename().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        result = platform::unexpected(fileError("rmdir", m_url));
    }
    ::close(m_lockFd);
    ::close(m_rootFd);
    // Reset after a failure too, so neither a later call nor the destructor tries again. What is
    // left is then unlocked, and removeUnfinished() can take it.
    m_lockFd = m_rootFd = -1;
    return result;
}

}  // namespace norvale
