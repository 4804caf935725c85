/*
 * Replaces files so that a reader finds either the old content or the whole new one, moves damaged
 * files aside under a dated name, and reads regular files up to a size limit. A write goes to a
 * hidden sibling that is synced and then renamed over the target. The two name checks recognise
 * those siblings and the dated copies, so they must change together with the code that builds the
 * names. Failures carry the error code, the operation and the path.
 */
#include "platform/core/AtomicFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace norvale::platform {

namespace {

// The default argument reads errno at the moment of the call, so nothing that can change errno may
// run in between. Callers that clean up first pass a saved code.
FileError errorOf(const char* operation, const std::filesystem::path& path, int code = errno) {
    return {code, operation, path.string()};
}

// The umask belongs to the whole process: setting it to read it back, even for a moment, would
// let a file another thread creates meanwhile come out writable by everyone. It is read once,
// while the process starts and runs no other thread yet.
const mode_t kStartupUmask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

// Gives the mode an ordinary new file would get: a umask of 022 yields 0644. It is needed because
// mkostemp creates files as 0600.
mode_t defaultFileMode() { return 0666 & ~kStartupUmask; }

// Device and inode identify the file; the size also catches a rewrite in place that changed its
// length.
FileIdentity identityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size)};
}

// Keeps the file at `path` aside; only while it is still `damaged` when that is given.
Expected<std::filesystem::path, FileError> keepAside(const std::filesystem::path& path, const std::optional<FileIdentity>& damaged) {
    // Dereferences the optional, so it may be called only when an identity was given.
    const auto isDamaged = [&](const std::filesystem::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && identityOf(st) == *damaged;
    };
    if (damaged && !isDamaged(path)) {
        const bool gone = ::access(path.c_str(), F_OK) != 0 && errno == ENOENT;
        // ENOENT says the file is already gone, ESTALE that something else now stands at that
        // path.
        return unexpected(errorOf("rename", path, gone ? ENOENT : ESTALE));
    }
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H-%M-%S", &local);
    const std::string base = path.filename().string() + ".damaged-" + date;
    // The first try uses the plain dated name, later ones append 2 to 99. If all are taken, the
    // result is EEXIST and the file stays where it is.
    for (int n = 1; n < 100; ++n) {
        const std::filesystem::path kept = path.parent_path() / (n == 1 ? base : base + " " + std::to_string(n));
        // Never over an earlier copy.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
            // Another process may have put its file in place between the check and the rename:
            // that one goes back, unless yet another has taken the name meanwhile.
            if (!damaged || isDamaged(kept)) return kept;
            ::renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
            // The code is given outright because the rename back may have changed errno.
            return unexpected(errorOf("rename", path, ESTALE));
        }
        if (errno != EEXIST) return unexpected(errorOf("rename", path));
    }
    return unexpected(errorOf("rename", path, EEXIST));
}

}  // namespace

std::string logDescription(const FileError& error) {
    return error.operation + " " + error.path + ": " + std::strerror(error.code);
}

Expected<void, FileError> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    // The temporary must lie in the target's own directory, since rename works only within one
    // file system. A bare file name means the current directory.
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    UniqueFd file;
    // Replaces the six X characters inside tmpl, which is why tmp is copied from it only
    // afterwards.
    file.fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (file.fd < 0) return unexpected(errorOf("open", path));
    const std::filesystem::path tmp = tmpl;
    auto fail = [&](const char* op) {
        const int code = errno;
        ::unlink(tmp.c_str());
        return unexpected(errorOf(op, path, code));
    };
    ::fchmod(file.fd, defaultFileMode());
    size_t done = 0;
    // A write may take only part of the data, so the loop continues from what was accepted.
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        done += static_cast<size_t>(n);
    }
    // Synced before the rename; otherwise a crash could leave the new name pointing at incomplete
    // content.
    if (::fsync(file.fd) != 0) return fail("fsync");
    // The descriptor is given up even when close fails, and its number may already belong to
    // another thread's file, so it is set to -1 on both paths.
    if (::close(file.fd) != 0) { file.fd = -1; return fail("close"); }
    file.fd = -1;
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename");
    UniqueFd d;
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Makes the rename itself last through a crash. The result is ignored because the new content
    // is already in place.
    if (d.fd >= 0) ::fsync(d.fd);
    return {};
}

Expected<std::filesystem::path, FileError> keepDamagedFile(const std::filesystem::path& path) {
    return keepAside(path, std::nullopt);
}

// Moves the file only while it is still the one the caller found damaged, so a good replacement
// written meanwhile is left in place.
Expected<std::filesystem::path, FileError> keepDamagedFile(const std::filesystem::path& path, const FileIdentity& damaged) {
    return keepAside(path, damaged);
}

bool isAtomicWriteTemporaryName(std::string_view name, std::string_view target) {
    // mkostemp's six characters are letters and digits.
    constexpr size_t kRandomCharacters = 6;
    // For the target "a.txt" a match has 5 + 2 + 6 = 13 characters, such as ".a.txt.Ab3xYz". The
    // length test comes first and keeps the later indexing in range.
    if (name.size() != target.size() + 2 + kRandomCharacters || name.front() != '.' || name.substr(1, target.size()) != target ||
        name[1 + target.size()] != '.')
        return false;
    const std::string_view random = name.substr(target.size() + 2);
    return std::all_of(random.begin(), random.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

bool isDamagedCopyName(std::string_view name, std::string_view original) {
    // original + ".damaged-" + "yyyy-MM-dd HH-mm-ss", and " n" when that name was taken.
    constexpr std::string_view kMark = ".damaged-";
    constexpr std::string_view kDate = "0000-00-00 00-00-00";
    // The first comparison proves that name is at least as long as original; without it the second
    // substr could throw.
    if (name.substr(0, original.size()) != original || name.substr(original.size(), kMark.size()) != kMark) return false;
    const std::string_view rest = name.substr(original.size() + kMark.size());
    if (rest.size() < kDate.size()) return false;
    for (size_t i = 0; i < kDate.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(rest[i]));
        // A zero in the pattern stands for any digit, and other characters must match exactly.
        // Only the shape is checked, so a month of 99 passes.
        if (kDate[i] == '0' ? !digit : rest[i] != kDate[i]) return false;
    }
    const std::string_view counter = rest.substr(kDate.size());
    if (counter.empty()) return true;
    // A space and at least one digit: " 2" passes, a lone space or "2" does not.
    return counter.size() >= 2 && counter.front() == ' ' &&
           std::all_of(counter.begin() + 1, counter.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Neither creates nor truncates, so the file must already exist. The type is checked on the open
// descriptor, not on the path, so the file checked is the file returned even if the path is
// replaced meanwhile.
Expected<RegularFile, FileError> openRegularFile(const std::filesystem::path& path, FileAccess access, Links links) {
    RegularFile opened;
    // O_NONBLOCK: opening a FIFO returns at once instead of waiting for the other end.
    int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    flags |= access == FileAccess::read ? O_RDONLY : access == FileAccess::write ? O_WRONLY : O_RDWR;
    // Applies to the last path component only; links in parent directories are still followed.
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    opened.file.fd = ::open(path.c_str(), flags);
    if (opened.file.fd < 0) return unexpected(errorOf("open", path));
    struct stat st {};
    if (::fstat(opened.file.fd, &st) != 0) return unexpected(errorOf("stat", path));
    if (!S_ISREG(st.st_mode)) return unexpected(errorOf("open", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    // A regular file only: from here on reads and writes wait as they would on any file.
    const int status = ::fcntl(opened.file.fd, F_GETFL);
    if (status < 0 || ::fcntl(opened.file.fd, F_SETFL, status & ~O_NONBLOCK) != 0) return unexpected(errorOf("fcntl", path));
    opened.size = static_cast<uint64_t>(st.st_size);
    opened.identity = identityOf(st);
    return opened;
}

Expected<std::string, FileError> readWholeFile(const std::filesystem::path& path, size_t maxBytes, Links links) {
    auto read = readWholeFileAndIdentity(path, maxBytes, links);
    if (!read) return unexpected(read.error());
    return std::move(read->bytes);
}

Expected<ReadFile, FileError> readWholeFileAndIdentity(const std::filesystem::path& path, size_t maxBytes, Links links) {
    auto opened = openRegularFile(path, FileAccess::read, links);
    if (!opened) return unexpected(opened.error());
    const UniqueFd& file = opened->file;
    // A file of exactly maxBytes is accepted. This refuses a larger one before any reading, while
    // the check in the loop covers files that yield more than their reported size.
    if (opened->size > maxBytes) return unexpected(errorOf("read", path, EFBIG));
    std::string out;
    out.reserve(static_cast<size_t>(opened->size));
    char buf[65536];
    for (;;) {
        if (out.size() > maxBytes) return unexpected(errorOf("read", path, EFBIG));   // it grew meanwhile
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(errorOf("read", path));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    // The identity was taken when the file was opened, so it can be passed to keepDamagedFile if
    // these bytes prove unusable.
    return ReadFile{std::move(out), opened->identity};
}

}  // namespace norvale::platform
