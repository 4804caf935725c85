#include "platform/media/MovieBoxScan.h"

#include "platform/core/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvale::platform {

namespace {

FileError errorOf(const char* operation, const std::string& path, int code = errno) {
    return FileError{code, operation, path};
}

// Reads exactly `size` bytes at `offset`; false at the end of the file (or on an error, which
// `error` then holds).
bool readAt(int fd, uint64_t offset, unsigned char* bytes, size_t size, int& error) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

uint64_t bigEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

bool isType(const unsigned char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Box types are four printable characters; anything else is not a box boundary.
bool isPlausibleType(const unsigned char* type) {
    for (int i = 0; i < 4; ++i)
        if (type[i] < 0x20 || type[i] > 0x7e) return false;
    return true;
}

struct Box {
    unsigned char type[4] = {};
    uint64_t size = 0;        // header included
    uint64_t headerSize = 0;
};

// The box at `offset` when its header is whole and plausible and its body lies within `end`.
bool wholeBoxAt(int fd, uint64_t offset, uint64_t end, Box& box, int& error) {
    unsigned char bytes[16];
    if (offset + 8 > end || !readAt(fd, offset, bytes, 8, error)) return false;
    std::memcpy(box.type, bytes + 4, 4);
    if (!isPlausibleType(box.type)) return false;
    box.size = bigEndian(bytes, 4);
    box.headerSize = 8;
    if (box.size == 1) {
        if (offset + 16 > end || !readAt(fd, offset + 8, bytes + 8, 8, error)) return false;
        box.size = bigEndian(bytes + 8, 8);
        box.headerSize = 16;
    } else if (box.size == 0) {
        box.size = end - offset;   // runs to the end of the file
    }
    return box.size >= box.headerSize && box.size <= end - offset;
}

// Whether a whole `moov` announces fragments (has a `mvex` child).
bool announcesFragments(int fd, uint64_t offset, const Box& moov, int& error) {
    const uint64_t end = offset + moov.size;
    uint64_t child = offset + moov.headerSize;
    Box inner;
    while (child < end && wholeBoxAt(fd, child, end, inner, error)) {
        if (isType(inner.type, "mvex")) return true;
        child += inner.size;
    }
    return false;
}

}  // namespace

Expected<MovieBoxScan, FileError> MovieBoxScan::scan(const std::string& path) {
    // Never waits on a FIFO or a device that someone named like a movie.
    auto opened = openRegularFile(path);
    if (!opened) return unexpected(opened.error());
    const UniqueFd& file = opened->file;

    MovieBoxScan result;
    result.fileSize = opened->size;
    int error = 0;
    bool insideFragment = false;   // a `moof` whose `mdat` has not come yet
    uint64_t offset = 0;
    Box box;
    while (offset < result.fileSize && wholeBoxAt(file.fd, offset, result.fileSize, box, error)) {
        if (isType(box.type, "moov")) {
            result.hasMovieHeader = true;
            if (announcesFragments(file.fd, offset, box, error)) result.isFragmented = true;
        } else if (isType(box.type, "moof")) {
            result.isFragmented = true;
            insideFragment = true;
        } else if (isType(box.type, "mdat") && insideFragment) {
            insideFragment = false;
            ++result.completeFragments;
        } else if (isType(box.type, "mdat") && result.completeFragments == 0) {
            result.hasLeadingMediaData = true;
        }
        if (error != 0) break;
        offset += box.size;
        if (!insideFragment) result.intactEnd = offset;
    }
    if (error != 0) return unexpected(errorOf("read", path, error));
    return result;
}

Expected<MovieBoxScan, FileError> MovieBoxScan::trimTornTail(const std::string& path) {
    auto found = scan(path);
    if (!found || !found->isFragmented || !found->isTorn() || !found->isUsable()) return found;
    // Opened without following a link and without waiting, so only the movie itself is ever cut.
    auto opened = openRegularFile(path, FileAccess::write);
    if (!opened) return unexpected(opened.error());
    const UniqueFd& file = opened->file;
    // Someone else wrote to it since the scan: leave it to the next attempt.
    if (opened->size != found->fileSize) return unexpected(errorOf("open", path, EAGAIN));
    if (::ftruncate(file.fd, static_cast<off_t>(found->intactEnd)) != 0) return unexpected(errorOf("truncate", path));
    if (::fsync(file.fd) != 0) return unexpected(errorOf("fsync", path));
    return found;
}

}  // namespace norvale::platform
