#pragma once
// Every write the editor makes into one session folder: "edits.json", "bubble-edits.json" and
// read-modify-writes of "session.json" under manifestLock. Calls return at once; the work runs
// on the writer's own serial queue ("org.norvale.Norvale.editor.writer") in call order, and each
// completion is called exactly once on that queue. A work item holds the folder and the values,
// not the writer, so work already queued still runs after the writer is released.

#include "platform/core/SerialQueue.h"
#include "session/BubbleEdits.h"
#include "session/EditDecisionList.h"
#include "session/SessionFolder.h"
#include "session/SessionManifest.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace norvale {

// Encodes with the session encoder and replaces the folder's "edits.json" atomically.
platform::Expected<void, SessionFileError> saveEdits(const SessionFolder& folder, const EditDecisionList& edits);
// Writes "bubble-edits.json" atomically, or removes it when there are no edits (a file that is
// already missing counts as removed).
platform::Expected<void, SessionFileError> saveBubbleEdits(const SessionFolder& folder,
                                                           const std::optional<BubbleEdits>& edits);

class SessionWriter final {
public:
    // No error on success.
    using Completion = std::function<void(const std::optional<SessionFileError>&)>;
    // Changes the manifest in place; runs on the writer's queue with manifestLock held.
    using ManifestChange = std::function<void(SessionManifest&)>;

    explicit SessionWriter(SessionFolder folder);
    // Returns at once: queued work finishes on the queue's own thread, which the process waits
    // for (a few seconds at most) when it exits.
    ~SessionWriter();
    SessionWriter(const SessionWriter&) = delete;
    SessionWriter& operator=(const SessionWriter&) = delete;

    const SessionFolder& folder() const { return m_folder; }
    platform::SerialQueue& queue() { return *m_queue; }

    void save(EditDecisionList edits, Completion completion);
    void save(std::optional<BubbleEdits> bubbleEdits, Completion completion);
    void updateManifest(ManifestChange change, Completion completion);

    // Waits until every released writer has run its queued work, at most `limit`; false when
    // some were still running.
    static bool waitForReleasedWriters(std::chrono::milliseconds limit);
    // Waits until every writer, released or still held (an open editor's), has run the work
    // queued before this call, at most `limit` in all; false when some had not. For quitting:
    // the last edit reaches the disk even though the editor is never closed.
    static bool drainAll(std::chrono::milliseconds limit);

private:
    const SessionFolder m_folder;
    std::unique_ptr<platform::SerialQueue> m_queue;
};

}  // namespace norvale
