#include "platform/media/TornTail.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Logger.h"
#include "platform/core/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace norvale::platform {

namespace {

// The tail file: this mark, the offset the bytes came from (8 bytes, big-endian), the bytes.
constexpr std::array<char, 8> kMark = {'N', 'V', 'T', 'A', 'I', 'L', '\0', '\1'};
constexpr off_t kHeaderBytes = 16;
constexpr size_t kBlockBytes = 1 << 16;

constexpr std::string_view kTailSuffix = ".torn-tail";
constexpr std::string_view kPartialSuffix = ".partial";

QString errnoText(int code) { return QString::fromUtf8(std::strerror(code)); }

// Why a file could not be opened; openRegularFile refuses what is not a regular file.
QString reasonOf(const FileError& error) {
    const bool notRegular = error.operation == "open" && (error.code == EINVAL || error.code == EISDIR || error.code == ELOOP);
    return notRegular ? QStringLiteral("it isn’t a regular file") : errnoText(error.code);
}

// 0, or the errno of the call that failed (EIO when the file was shorter than it said).
int readFully(int fd, char* buffer, size_t count, off_t at) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, buffer + done, count - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int writeFully(int fd, const char* buffer, size_t count, off_t at) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, buffer + done, count - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Copies `count` bytes from `in` at `from` to `out` at `to`; 0 or the failing call's errno.
int copyRange(int in, off_t from, int out, off_t to, uint64_t count) {
    std::vector<char> buffer(kBlockBytes);
    for (uint64_t done = 0; done < count;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), count - done));
        const off_t offset = static_cast<off_t>(done);
        if (const int error = readFully(in, buffer.data(), n, from + offset)) return error;
        if (const int error = writeFully(out, buffer.data(), n, to + offset)) return error;
        done += n;
    }
    return 0;
}

// Whether `count` bytes of `a` at `atA` equal those of `b` at `atB`; false when either cannot be read.
bool sameRange(int a, off_t atA, int b, off_t atB, uint64_t count) {
    std::vector<char> left(kBlockBytes);
    std::vector<char> right(kBlockBytes);
    for (uint64_t done = 0; done < count;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left.size(), count - done));
        const off_t offset = static_cast<off_t>(done);
        if (readFully(a, left.data(), n, atA + offset) != 0 || readFully(b, right.data(), n, atB + offset) != 0) return false;
        if (std::memcmp(left.data(), right.data(), n) != 0) return false;
        done += n;
    }
    return true;
}

// Removes `path` when it is the file `identity` names, and nothing else that took its place.
void unlinkIfSame(const std::string& path, const FileIdentity& identity) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == identity.device &&
        static_cast<uint64_t>(st.st_ino) == identity.inode)
        ::unlink(path.c_str());
}

void syncFolder(const std::string& file) {
    const QString folder = QFileInfo(QString::fromStdString(file)).absolutePath();
    UniqueFd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace

TornTail::TornTail(std::string moviePath)
    : m_moviePath(std::move(moviePath)),
      m_name(QFileInfo(QString::fromStdString(m_moviePath)).fileName().toStdString()),
      m_tailPath(QFileInfo(QString::fromStdString(m_moviePath)).dir().filePath(QString::fromStdString(tailFileName(m_name))).toStdString()),
      m_partialPath(m_tailPath + std::string(kPartialSuffix)) {}

std::string TornTail::tailFileName(std::string_view movieName) {
    return "." + std::string(movieName) + std::string(kTailSuffix);
}

bool TornTail::isWorkFileName(std::string_view name, std::string_view movieName) {
    const std::string tail = tailFileName(movieName);
    return name == tail || name == tail + std::string(kPartialSuffix);
}

bool TornTail::reconcile() {
    const QString name = QString::fromStdString(m_name);
    auto tail = openRegularFile(m_tailPath);
    if (!tail) {
        if (tail.error().code == ENOENT) return true;
        logError(lcCapture(), QStringLiteral("Couldn’t read the unfinished end of %1 kept aside: %2; left in place")
                                  .arg(name, reasonOf(tail.error())));
        return false;
    }
    const int tailFd = tail->file.fd;
    std::array<char, kHeaderBytes> header {};
    if (tail->size < static_cast<uint64_t>(kHeaderBytes) || readFully(tailFd, header.data(), header.size(), 0) != 0 ||
        std::memcmp(header.data(), kMark.data(), kMark.size()) != 0) {
        logError(lcCapture(), QStringLiteral("The unfinished end of %1 kept aside is not in a form this version wrote; left in place").arg(name));
        return false;
    }
    uint64_t cutAt = 0;
    for (size_t i = kMark.size(); i < header.size(); ++i) cutAt = (cutAt << 8) | static_cast<unsigned char>(header[i]);
    const uint64_t length = tail->size - static_cast<uint64_t>(kHeaderBytes);

    auto movie = openRegularFile(m_moviePath, FileAccess::readWrite);
    if (!movie) {
        logError(lcCapture(), QStringLiteral("Couldn’t put the unfinished end of %1 back: %2").arg(name, reasonOf(movie.error())));
        return false;
    }
    const int movieFd = movie->file.fd;
    const uint64_t size = movie->size;
    // The movie may end at the cut, or anywhere inside the tail when a put-back was stopped: what
    // it holds past the cut must then be the tail's own start. Anything else is not ours to mend.
    const bool fits = size >= cutAt && size <= cutAt + length &&
                      sameRange(movieFd, static_cast<off_t>(cutAt), tailFd, kHeaderBytes, size - cutAt);
    if (!fits) {
        logError(lcCapture(), QStringLiteral("The unfinished end of %1 kept aside no longer fits it; left in place").arg(name));
        return false;
    }
    const uint64_t missing = cutAt + length - size;
    if (missing > 0) {
        int error = copyRange(tailFd, kHeaderBytes + static_cast<off_t>(size - cutAt), movieFd, static_cast<off_t>(size), missing);
        if (error == 0 && ::fsync(movieFd) != 0) error = errno;
        if (error != 0) {
            logError(lcCapture(), QStringLiteral("Couldn’t put the unfinished end of %1 back: %2").arg(name, errnoText(error)));
            return false;
        }
        logNotice(lcCapture(), QStringLiteral("Put the unfinished end of %1 back: %2 bytes").arg(name).arg(qulonglong(missing)));
    }
    unlinkIfSame(m_tailPath, tail->identity);
    return true;
}

TornTail::CutOutcome TornTail::cut(const MovieBoxScan& found, const Interruption& interruption) {
    const QString name = QString::fromStdString(m_name);
    const auto stops = [&](Step step) { return interruption && interruption(step); };
    auto opened = openRegularFile(m_moviePath, FileAccess::readWrite);
    if (!opened) {
        logError(lcCapture(), QStringLiteral("Couldn’t cut the unfinished end of %1: %2").arg(name, reasonOf(opened.error())));
        return CutOutcome::notCut;
    }
    const int movie = opened->file.fd;
    struct stat info {};
    const auto stillAsFound = [&] {
        return ::fstat(movie, &info) == 0 && static_cast<uint64_t>(info.st_size) == found.fileSize;
    };
    if (!stillAsFound()) return CutOutcome::notCut;

    // A temporary file left by a repair stopped before its rename is never the only copy (the
    // cut comes after the rename) and goes; anything else of that name is not ours.
    struct stat leftover {};
    if (::lstat(m_partialPath.c_str(), &leftover) == 0) {
        if (!S_ISREG(leftover.st_mode)) {
            logError(lcCapture(), QStringLiteral("Couldn’t cut the unfinished end of %1: something that isn’t a regular file "
                                                 "has the name of its temporary copy; left in place")
                                      .arg(name));
            return CutOutcome::notCut;
        }
        ::unlink(m_partialPath.c_str());
    }

    // Written under a temporary name first: a tail file under its own name is always whole.
    int keepError = 0;
    bool createdPartial = false;
    {
        UniqueFd partial(::open(m_partialPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
        if (partial.fd < 0) {
            keepError = errno;
        } else {
            createdPartial = true;
            std::array<char, kHeaderBytes> header {};
            std::memcpy(header.data(), kMark.data(), kMark.size());
            for (size_t i = 0; i < 8; ++i) header[kMark.size() + i] = static_cast<char>((found.intactEnd >> (56 - 8 * i)) & 0xff);
            keepError = writeFully(partial.fd, header.data(), header.size(), 0);
            if (keepError == 0)
                keepError = copyRange(movie, static_cast<off_t>(found.intactEnd), partial.fd, kHeaderBytes, found.fileSize - found.intactEnd);
            if (keepError == 0 && ::fsync(partial.fd) != 0) keepError = errno;
        }
    }
    if (keepError == 0 && stops(Step::tailCopied)) return CutOutcome::stopped;
    // Never over a tail file that is there already: that one may be the only copy of its bytes.
    if (keepError == 0 && ::renameat2(AT_FDCWD, m_partialPath.c_str(), AT_FDCWD, m_tailPath.c_str(), RENAME_NOREPLACE) != 0)
        keepError = errno;
    const bool kept = keepError == 0;
    if (!kept) {
        if (createdPartial) ::unlink(m_partialPath.c_str());
        logError(lcCapture(), QStringLiteral("Couldn’t keep the unfinished end of %1 aside: %2").arg(name, errnoText(keepError)));
    } else {
        syncFolder(m_tailPath);
        if (stops(Step::tailKept)) return CutOutcome::stopped;
    }

    // Someone else wrote to the movie since the scan: it is left to the next attempt, whole.
    if (!stillAsFound() || ::ftruncate(movie, static_cast<off_t>(found.intactEnd)) != 0 || ::fsync(movie) != 0) {
        // Nothing was cut unless the truncation went through; then the tail must stay to go back.
        const bool truncated = ::fstat(movie, &info) == 0 && static_cast<uint64_t>(info.st_size) == found.intactEnd;
        if (!truncated) {
            if (kept) ::unlink(m_tailPath.c_str());
            return CutOutcome::notCut;
        }
    }
    if (stops(Step::cut)) return CutOutcome::stopped;
    return kept ? CutOutcome::cutAndKept : CutOutcome::cutWithoutCopy;
}

void TornTail::discard() { ::unlink(m_tailPath.c_str()); }

}  // namespace norvale::platform
