/*
 * Writes JSON records as lines through a raw file descriptor, with the work after opening done on
 * the writer's serial queue. Opening trims the file to its last newline, so the first new record
 * starts on a line of its own. Closing syncs the file and turns later writes into no-ops. Only
 * opening reports an error to its caller; later failures are logged and the writer carries on.
 */
#include "recording/JSONLWriter.h"

#include "platform/core/Logger.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace norvale {

namespace {

platform::FileError fileError(const char* operation, const std::filesystem::path& url) {
    // errno comes first in the braces, which are evaluated left to right, so building the string
    // cannot change it beforehand.
    return {errno, operation, url.string()};
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked; the loop goes on with the remainder.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string errorText(int code) { return std::strerror(code); }

}  // namespace

platform::Expected<std::shared_ptr<JSONLWriter>, platform::FileError> JSONLWriter::open(const std::filesystem::path& url) {
    const int fd = ::open(url.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return platform::unexpected(fileError("open", url));
    auto fail = [&](const char* operation) {
        // Built before the close, which could overwrite errno.
        platform::FileError error = fileError(operation, url);
        ::close(fd);
        return platform::unexpected(std::move(error));
    };

    // Find the end of the last complete line; anything after it is a line cut short by a crash.
    std::string contents;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("read");
        }
        if (n == 0) break;
        contents.append(buffer, static_cast<size_t>(n));
    }
    const size_t lastNewline = contents.rfind('\n');
    // For {"a":1} followed by a newline and a torn {"b, the newline is at index 7, so 8 bytes stay
    // and 3 go. With no newline at all, the file is emptied.
    const size_t keep = lastNewline == std::string::npos ? 0 : lastNewline + 1;
    if (keep < contents.size() && ::ftruncate(fd, static_cast<off_t>(keep)) != 0) return fail("truncate");
    // Truncating does not move the offset, which reading left at the old end; without the seek the
    // next write would leave a hole of zero bytes.
    if (::lseek(fd, 0, SEEK_END) < 0) return fail("seek");

    // The constructor is private, so make_shared cannot call it.
    return std::shared_ptr<JSONLWriter>(new JSONLWriter(url, fd));
}

JSONLWriter::JSONLWriter(std::filesystem::path url, int fd)
    : m_url(std::move(url)),
      m_fd(fd),
      m_queue(std::string(platform::kBundleIdentifier) + ".jsonl." + m_url.filename().string()) {}

JSONLWriter::~JSONLWriter() {
    // Draining from the queue's own work would mean waiting for itself.
    Q_ASSERT_X(!m_queue.isCurrent(), Q_FUNC_INFO, "a writer is never released by its own queued work");
    // Lines already queued still reach the file.
    m_queue.drain();
    if (!m_isClosed && m_fd >= 0) ::close(m_fd);
}

void JSONLWriter::append(platform::Json record) {
    // Captures a bare `this`, which stays valid because the destructor drains the queue before the
    // members go.
    m_queue.async([this, record = std::move(record)] { write(record); });
}

void JSONLWriter::write(const platform::Json& record) {
    NORVALE_ASSERT_ON(m_queue);
    if (m_isClosed) return;
    auto line = platform::encodeJsonLine(record);
    std::string failure;
    if (!line) {
        failure = platform::description(line.error());
    } else {
        line->push_back('\n');
        if (!writeAll(m_fd, *line)) failure = errorText(errno);
    }
    if (!failure.empty()) {
        platform::logError(lcCapture(), QStringLiteral("Couldn't append a JSONL line: %1").arg(QString::fromStdString(failure)));
    }
}

void JSONLWriter::close() {
    NORVALE_ASSERT_ON(m_queue);
    if (m_isClosed) return;
    m_isClosed = true;
    std::string failure;
    // Syncing comes before the close because it needs the open descriptor.
    if (::fsync(m_fd) != 0) {
        failure = errorText(errno);
        // The descriptor is still released; the writer counts as closed either way.
        ::close(m_fd);
    } else if (::close(m_fd) != 0) {
        failure = errorText(errno);
    }
    // The system may give the same number to another file at once, so it is forgotten here.
    m_fd = -1;
    if (!failure.empty()) {
        platform::logError(lcCapture(), QStringLiteral("Couldn't close a JSONL file: %1").arg(QString::fromStdString(failure)));
    }
}

void JSONLWriter::closeSynchronously() {
    m_queue.sync([this] { close(); });
}

}  // namespace norvale
