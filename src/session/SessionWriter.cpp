#include "session/SessionWriter.h"

#include "platform/core/Logger.h"
#include "session/ManifestLock.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace norvale {

namespace {

void logFailure(const char* prefix, const SessionFileError& error) {
    platform::logError(lcEditor(), QString::fromUtf8(prefix) + QString::fromStdString(description(error)));
}

std::optional<SessionFileError> failure(const platform::Expected<void, SessionFileError>& result) {
    if (result) return std::nullopt;
    return result.error();
}

// Released writers whose queues are still finishing their work.
struct Retiring {
    std::mutex mutex;
    std::condition_variable idle;
    int count = 0;   // guarded by mutex
};
// Never destroyed: a retiring writer's thread may still end after the static objects are gone.
Retiring& retiring() {
    static Retiring* r = new Retiring;
    return *r;
}

// The queues of writers not yet released; guarded by liveMutex(). Never destroyed, as above.
std::mutex& liveMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::set<platform::SerialQueue*>& liveQueues() {
    static auto* queues = new std::set<platform::SerialQueue*>;
    return *queues;
}

// At exit, a save asked for just before quitting still reaches the disk.
constexpr std::chrono::seconds kExitWaitLimit{5};
struct WaitForWritersAtExit {
    ~WaitForWritersAtExit() { SessionWriter::waitForReleasedWriters(kExitWaitLimit); }
};
const WaitForWritersAtExit g_waitAtExit;

}  // namespace

platform::Expected<void, SessionFileError> saveEdits(const SessionFolder& folder, const EditDecisionList& edits) {
    return SessionFolder::writeJsonFile(folder.editsURL(), edits.toJson());
}

platform::Expected<void, SessionFileError> saveBubbleEdits(const SessionFolder& folder,
                                                           const std::optional<BubbleEdits>& edits) {
    const std::filesystem::path url = folder.bubbleEditsURL();
    if (edits) return SessionFolder::writeJsonFile(url, edits->toJson());
    // Only the app's own file goes: anything else of that name (a folder, a FIFO, a link) stays
    // where it is, and the removal fails.
    struct stat st {};
    if (::lstat(url.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return platform::unexpected(SessionFileError{platform::FileError{errno, "remove", url.string()}});
    }
    if (!S_ISREG(st.st_mode))
        return platform::unexpected(SessionFileError{platform::FileError{S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "remove", url.string()}});
    if (::unlink(url.c_str()) != 0 && errno != ENOENT) {
        return platform::unexpected(SessionFileError{platform::FileError{errno, "remove", url.string()}});
    }
    return {};
}

SessionWriter::SessionWriter(SessionFolder folder)
    : m_folder(std::move(folder)),
      m_queue(std::make_unique<platform::SerialQueue>(std::string(platform::kBundleIdentifier) + ".editor.writer")) {
    std::lock_guard lock(liveMutex());
    liveQueues().insert(m_queue.get());
}

SessionWriter::~SessionWriter() {
    {
        std::lock_guard lock(liveMutex());
        liveQueues().erase(m_queue.get());
    }
    // Destroying a queue runs what is queued and joins its thread; do that away from the caller
    // (the GUI thread) so releasing a writer never waits for the disk. The exit waits for it.
    {
        std::lock_guard lock(retiring().mutex);
        ++retiring().count;
    }
    std::thread([queue = std::move(m_queue)]() mutable {
        queue.reset();
        Retiring& r = retiring();
        std::lock_guard lock(r.mutex);
        if (--r.count == 0) r.idle.notify_all();
    }).detach();
}

bool SessionWriter::waitForReleasedWriters(std::chrono::milliseconds limit) {
    Retiring& r = retiring();
    std::unique_lock lock(r.mutex);
    return r.idle.wait_for(lock, limit, [&] { return r.count == 0; });
}

bool SessionWriter::drainAll(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    struct Marks {
        std::mutex mutex;
        std::condition_variable done;
        size_t remaining = 0;   // guarded by mutex
    };
    auto marks = std::make_shared<Marks>();
    {
        // A writer released after this point still runs its queue, marks included, to the end.
        std::lock_guard lock(liveMutex());
        marks->remaining = liveQueues().size();
        for (platform::SerialQueue* queue : liveQueues()) {
            queue->async([marks] {
                std::lock_guard markLock(marks->mutex);
                if (--marks->remaining == 0) marks->done.notify_all();
            });
        }
    }
    std::unique_lock lock(marks->mutex);
    const bool live = marks->done.wait_until(lock, deadline, [&] { return marks->remaining == 0; });
    lock.unlock();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool released = waitForReleasedWriters(std::max(left, std::chrono::milliseconds(0)));
    return live && released;
}

void SessionWriter::save(EditDecisionList edits, Completion completion) {
    platform::SerialQueue* queue = m_queue.get();
    m_queue->async([queue, folder = m_folder, edits = std::move(edits), completion = std::move(completion)] {
        NORVALE_ASSERT_ON(*queue);
        const auto error = failure(saveEdits(folder, edits));
        if (error) logFailure("Couldn’t save edits: ", *error);
        completion(error);
    });
}

void SessionWriter::save(std::optional<BubbleEdits> bubbleEdits, Completion completion) {
    platform::SerialQueue* queue = m_queue.get();
    m_queue->async([queue, folder = m_folder, bubbleEdits = std::move(bubbleEdits), completion = std::move(completion)] {
        NORVALE_ASSERT_ON(*queue);
        const auto error = failure(saveBubbleEdits(folder, bubbleEdits));
        if (error) logFailure("Couldn’t save the camera layout: ", *error);
        completion(error);
    });
}

void SessionWriter::updateManifest(ManifestChange change, Completion completion) {
    platform::SerialQueue* queue = m_queue.get();
    m_queue->async([queue, folder = m_folder, change = std::move(change), completion = std::move(completion)] {
        NORVALE_ASSERT_ON(*queue);
        std::optional<SessionFileError> error;
        {
            std::lock_guard lock(manifestLock());
            auto manifest = SessionManifest::read(folder);
            if (!manifest) {
                error = manifest.error();
            } else {
                change(*manifest);
                error = failure(manifest->write(folder));
            }
        }
        if (error) logFailure("Couldn’t save the session manifest: ", *error);
        completion(error);
    });
}

}  // namespace norvale
