#pragma once
// The append-only writer of one JSON-lines file of a take. Each writer has its own serial queue
// ("org.norvale.Norvale.jsonl.<file name>"); appends only enqueue, so callers holding a lock
// never wait for the disk, and every write and the close happen on that queue in call order.

#include "platform/core/AtomicFile.h"
#include "platform/core/Expected.h"
#include "platform/core/Json.h"
#include "platform/core/SerialQueue.h"

#include <filesystem>
#include <memory>

namespace norvale {

class JSONLWriter final {
public:
    // Opens or creates the file and cuts a torn last line (bytes after the last newline).
    static platform::Expected<std::shared_ptr<JSONLWriter>, platform::FileError> open(const std::filesystem::path& url);
    ~JSONLWriter();
    JSONLWriter(const JSONLWriter&) = delete;
    JSONLWriter& operator=(const JSONLWriter&) = delete;

    const std::filesystem::path& url() const { return m_url; }
    platform::SerialQueue& queue() { return m_queue; }

    // Any thread: queues one record as a compact line with sorted keys.
    void append(platform::Json record);
    // On `queue()` only: flushes and closes the file; later appends write nothing.
    void close();
    // From any other thread: closes on the queue after every append already queued.
    void closeSynchronously();

private:
    JSONLWriter(std::filesystem::path url, int fd);
    void write(const platform::Json& record);   // on m_queue

    const std::filesystem::path m_url;
    int m_fd = -1;          // used on m_queue only once constructed
    bool m_isClosed = false;   // used on m_queue only
    platform::SerialQueue m_queue;
};

}  // namespace norvale
