#include "platform/media/TornTail.h"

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

QString errnoText(int code) { return QString::fromUtf8(std::strerror(code)); }

bool readFully(int fd, char* buffer, size_t count, off_t at) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, buffer + done, count - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;   // shorter than it said
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool writeFully(int fd, const char* buffer, size_t count, off_t at) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, buffer + done, count - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Copies `count` bytes from `in` at `from` to `out` at `to`.
bool copyRange(int in, off_t from, int out, off_t to, uint64_t count) {
    std::vector<char> buffer(kBlockBytes);
    for (uint64_t done = 0; done < count;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), count - done));
        const off_t offset = static_cast<off_t>(done);
        if (!readFully(in, buffer.data(), n, from + offset) || !writeFully(out, buffer.data(), n, to + offset)) return false;
        done += n;
    }
    return true;
}

// Whether `count` bytes of `a` at `atA` equal those of `b` at `atB`; false when either cannot be read.
bool sameRange(int a, off_t atA, int b, off_t atB, uint64_t count) {
    std::vector<char> left(kBlockBytes);
    std::vector<char> right(kBlockBytes);
    for (uint64_t done = 0; done < count;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left.size(), count - done));
        const off_t offset = static_cast<off_t>(done);
        if (!readFully(a, left.data(), n, atA + offset) || !readFully(b, right.data(), n, atB + offset)) return false;
        if (std::memcmp(left.data(), right.data(), n) != 0) return false;
        done += n;
    }
    return true;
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
      m_tailPath(QFileInfo(QString::fromStdString(m_moviePath)).dir().filePath(QStringLiteral(".%1.torn-tail").arg(QString::fromStdString(m_name))).toStdString()),
      m_partialPath(m_tailPath + ".partial") {}

bool TornTail::reconcile() {
    const QString name = QString::fromStdString(m_name);
    UniqueFd tail(::open(m_tailPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (tail.fd < 0) {
        if (errno == ENOENT) return true;
        logError(lcCapture(), QStringLiteral("Couldn’t read the unfinished end of %1 kept aside: %2").arg(name, errnoText(errno)));
        return false;
    }
    struct stat tailInfo {};
    std::array<char, kHeaderBytes> header {};
    if (::fstat(tail.fd, &tailInfo) != 0 || !S_ISREG(tailInfo.st_mode) || tailInfo.st_size < kHeaderBytes ||
        !readFully(tail.fd, header.data(), header.size(), 0) || std::memcmp(header.data(), kMark.data(), kMark.size()) != 0) {
        logError(lcCapture(), QStringLiteral("The unfinished end of %1 kept aside is not in a form this version wrote; left in place").arg(name));
        return false;
    }
    uint64_t cutAt = 0;
    for (size_t i = kMark.size(); i < header.size(); ++i) cutAt = (cutAt << 8) | static_cast<unsigned char>(header[i]);
    const uint64_t length = static_cast<uint64_t>(tailInfo.st_size - kHeaderBytes);

    UniqueFd movie(::open(m_moviePath.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat movieInfo {};
    if (movie.fd < 0 || ::fstat(movie.fd, &movieInfo) != 0 || !S_ISREG(movieInfo.st_mode)) {
        logError(lcCapture(), QStringLiteral("Couldn’t put the unfinished end of %1 back: %2").arg(name, errnoText(movie.fd < 0 ? errno : EINVAL)));
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(movieInfo.st_size);
    // The movie may end at the cut, or anywhere inside the tail when a put-back was stopped: what
    // it holds past the cut must then be the tail's own start. Anything else is not ours to mend.
    const bool fits = size >= cutAt && size <= cutAt + length &&
                      sameRange(movie.fd, static_cast<off_t>(cutAt), tail.fd, kHeaderBytes, size - cutAt);
    if (!fits) {
        logError(lcCapture(), QStringLiteral("The unfinished end of %1 kept aside no longer fits it; left in place").arg(name));
        return false;
    }
    const uint64_t missing = cutAt + length - size;
    if (missing > 0) {
        if (!copyRange(tail.fd, kHeaderBytes + static_cast<off_t>(size - cutAt), movie.fd, static_cast<off_t>(size), missing) ||
            ::fsync(movie.fd) != 0) {
            logError(lcCapture(), QStringLiteral("Couldn’t put the unfinished end of %1 back: %2").arg(name, errnoText(errno)));
            return false;
        }
        logNotice(lcCapture(), QStringLiteral("Put the unfinished end of %1 back: %2 bytes").arg(name).arg(qulonglong(missing)));
    }
    ::unlink(m_tailPath.c_str());
    return true;
}

TornTail::CutOutcome TornTail::cut(const MovieBoxScan& found, const Interruption& interruption) {
    const QString name = QString::fromStdString(m_name);
    const auto stops = [&](Step step) { return interruption && interruption(step); };
    UniqueFd movie(::open(m_moviePath.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (movie.fd < 0 || ::fstat(movie.fd, &info) != 0) {
        logError(lcCapture(), QStringLiteral("Couldn’t cut the unfinished end of %1: %2").arg(name, errnoText(errno)));
        return CutOutcome::notCut;
    }
    const auto stillAsFound = [&] {
        return ::fstat(movie.fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == found.fileSize;
    };
    if (!stillAsFound()) return CutOutcome::notCut;

    // Written under a temporary name first: a tail file under its own name is always whole. A
    // leftover temporary file is never the only copy (the cut comes after the rename).
    bool kept = false;
    int keepError = 0;
    {
        ::unlink(m_partialPath.c_str());
        UniqueFd partial(::open(m_partialPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
        std::array<char, kHeaderBytes> header {};
        std::memcpy(header.data(), kMark.data(), kMark.size());
        for (size_t i = 0; i < 8; ++i) header[kMark.size() + i] = static_cast<char>((found.intactEnd >> (56 - 8 * i)) & 0xff);
        kept = partial.fd >= 0 && writeFully(partial.fd, header.data(), header.size(), 0) &&
               copyRange(movie.fd, static_cast<off_t>(found.intactEnd), partial.fd, kHeaderBytes, found.fileSize - found.intactEnd) &&
               ::fsync(partial.fd) == 0;
        keepError = errno;
    }
    if (kept && stops(Step::tailCopied)) return CutOutcome::stopped;
    // Never over a tail file that is there already: that one may be the only copy of its bytes.
    kept = kept && ::renameat2(AT_FDCWD, m_partialPath.c_str(), AT_FDCWD, m_tailPath.c_str(), RENAME_NOREPLACE) == 0;
    if (!kept) {
        if (keepError == 0) keepError = errno;
        ::unlink(m_partialPath.c_str());
        logError(lcCapture(), QStringLiteral("Couldn’t keep the unfinished end of %1 aside: %2").arg(name, errnoText(keepError)));
    } else {
        syncFolder(m_tailPath);
        if (stops(Step::tailKept)) return CutOutcome::stopped;
    }

    // Someone else wrote to the movie since the scan: it is left to the next attempt, whole.
    if (!stillAsFound() || ::ftruncate(movie.fd, static_cast<off_t>(found.intactEnd)) != 0 || ::fsync(movie.fd) != 0) {
        // Nothing was cut unless the truncation went through; then the tail must stay to go back.
        const bool truncated = ::fstat(movie.fd, &info) == 0 && static_cast<uint64_t>(info.st_size) == found.intactEnd;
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
