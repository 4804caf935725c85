/*
 * Keeps the list of recordings in step with the session folders on disk. Disk work runs as jobs on
 * the global thread pool, which get copies of what they need; the coroutines then resume and
 * change the list on the GUI thread. Two counters decide whether a finished load may still be
 * applied: one numbers the full reloads, the other counts changes made by single reloads, renames
 * and removals. List changes end in setRecordings, which compares before it signals.
 */
#include "library/RecordingLibrary.h"

#include "library/ActiveRecordings.h"
#include "library/CurrentRecordingsFolder.h"
#include "library/RecordingSection.h"
#include "library/SessionsDirectory.h"
#include "platform/core/Continuation.h"
#include "platform/core/SerialQueue.h"
#include "session/SessionTitle.h"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <set>

namespace norvale {

namespace {

// Runs the job on a pool thread and hands its result to the returned continuation, which the
// caller awaits. The pool's lambda holds its own copy of the continuation and owns the job, so
// neither depends on the caller's locals.
template <class T>
platform::Continuation<T> inBackground(std::function<T()> job) {
    platform::Continuation<T> continuation;
    QThreadPool::globalInstance()->start([continuation, job = std::move(job)] { continuation.resume(job()); });
    return continuation;
}

// Looks for a thumbnail source only when the manifest says recovered; for other states the &&
// stops first and the folder is not probed.
bool screenIsMissing(const SessionFolder& folder, const SessionManifest& manifest) {
    return manifest.status == SessionManifest::Status::recovered && !RecordingThumbnails::hasThumbnailSource(folder);
}

// The summary of one folder as listed; none when it cannot be listed.
std::optional<RecordingSummary> loadSummary(const SessionFolder& folder, const RecordingLibrary::HeldTest& isRecording) {
    auto manifest = SessionManifest::read(folder);
    // The manifest's status and the held test are both asked: either one is enough to keep the
    // folder out of the list.
    if (!manifest || manifest->status == SessionManifest::Status::recording || isRecording(folder)) return std::nullopt;
    return RecordingSummary::make(folder, *manifest, screenIsMissing(folder, *manifest), RecordingDateFormat::current());
}

platform::Expected<SessionManifest, RecordingRenameError> writeTitle(const SessionFolder& folder,
                                                                     std::optional<QString> title,
                                                                     const RecordingLibrary::HeldTest& isRecording) {
    // A take still writes this manifest itself: a title written now would be lost, or would
    // overwrite what the take writes.
    if (isRecording(folder)) return platform::unexpected(RecordingRenameError::beingRecorded());
    // The manifest itself may still say recording when the held test does not. An unreadable
    // manifest passes this check and goes on to changeSessionTitle, whose error is then the one
    // reported.
    if (auto current = SessionManifest::read(folder); current && current->status == SessionManifest::Status::recording)
        return platform::unexpected(RecordingRenameError::beingRecorded());
    auto written = changeSessionTitle(folder, title ? std::optional<std::string>(title->toStdString()) : std::nullopt);
    if (!written) return platform::unexpected(RecordingRenameError::fileFailed(written.error()));
    return *written;
}

}  // namespace

// An empty test is replaced here, so the loading code can call m_isRecording without checking it.
RecordingLibrary::RecordingLibrary(RecordingThumbnails& thumbnails, std::optional<std::filesystem::path> root,
                                   HeldTest isRecording, QObject* parent)
    : QObject(parent),
      m_thumbnails(thumbnails),
      m_root(std::move(root)),
      m_isRecording(isRecording ? std::move(isRecording) : HeldTest(&ActiveRecordings::contains)) {}

std::vector<RecordingSummary> RecordingLibrary::loadSummaries(const std::optional<std::filesystem::path>& root,
                                                              const HeldTest& isRecording) {
    const std::optional<std::filesystem::path> folder = root ? root : currentRecordingsFolder();
    if (!folder) return {};
    // Read once before the loop, so that all summaries of one load share the same locale and time
    // zone.
    const RecordingDateFormat format = RecordingDateFormat::current();
    std::vector<RecordingSummary> summaries;
    for (const StoredSession& session : loadSessions(*folder)) {
        if (session.manifest.status == SessionManifest::Status::recording || isRecording(session.folder)) continue;
        summaries.push_back(
            RecordingSummary::make(session.folder, session.manifest, screenIsMissing(session.folder, session.manifest), format));
    }
    return summaries;
}

QCoro::Task<> RecordingLibrary::reload() {
    NORVALE_ASSERT_MAIN_THREAD();
    // Takes a number for this reload. If reload 1 is still loading when reload 2 starts, the
    // counter stands at 2 and reload 1 gives up when it resumes.
    const int64_t generation = ++m_latestReload;
    int64_t changes = m_changeCount;
    // The library may be destroyed while the coroutine is suspended; no member may be touched
    // after a co_await before this pointer has been tested.
    const QPointer<RecordingLibrary> self(this);
    std::vector<RecordingSummary> list;
    for (;;) {
        // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
        std::function<std::vector<RecordingSummary>()> job = [root = m_root, test = m_isRecording] {
            return loadSummaries(root, test);
        };
        const auto pending = inBackground(std::move(job));
        auto loaded = co_await pending;
        if (!self || !loaded || m_latestReload != generation) co_return;   // a newer reload owns the list
        // Equal counts mean the list was not changed during the load. If a rename raised the count
        // from 4 to 5 meanwhile, the result is dropped, 5 becomes the new mark and the folders are
        // read again.
        if (m_changeCount == changes) {
            list = std::move(*loaded);
            break;
        }
        changes = m_changeCount;   // changed while loading: the load may lack the change
    }
    // The list is set before the loaded flag, so an observer of isLoadedChanged already finds the
    // recordings in place.
    setRecordings(std::move(list));
    if (!m_isLoaded) {
        m_isLoaded = true;
        emit isLoadedChanged();
    }
    // Capped by the list's size to keep the end iterator valid: 3 recordings preload 3 pictures,
    // 25 preload 10.
    const size_t preloaded = std::min(m_recordings.size(), kPreloadedThumbnails);
    m_thumbnails.preload(std::vector<RecordingSummary>(m_recordings.begin(), m_recordings.begin() + static_cast<ptrdiff_t>(preloaded)));
}

// Takes no reload number: it changes one entry and leaves the rest, so only the change count
// decides whether to read again. The folder is passed by value because the coroutine uses it after
// suspending.
QCoro::Task<> RecordingLibrary::reload(SessionFolder folder) {
    NORVALE_ASSERT_MAIN_THREAD();
    int64_t changes = m_changeCount;
    const QPointer<RecordingLibrary> self(this);
    std::optional<RecordingSummary> summary;
    for (;;) {
        std::function<std::optional<RecordingSummary>()> job = [folder, test = m_isRecording] { return loadSummary(folder, test); };
        const auto pending = inBackground(std::move(job));
        auto loaded = co_await pending;
        if (!self || !loaded) co_return;
        if (m_changeCount == changes) {
            summary = std::move(*loaded);
            break;
        }
        changes = m_changeCount;
    }
    if (!summary) {
        // A folder that can no longer be listed, such as one being recorded again or without a
        // readable manifest, leaves the list and loses its cached picture.
        remove({folder});
        co_return;
    }
    insertOrReplace(*summary);
    m_thumbnails.preload({*summary});
}

// Searches by folder key and returns a copy, which stays valid when the list is replaced later.
std::optional<RecordingSummary> RecordingLibrary::recording(const SessionFolder& folder) const {
    const std::string key = folderKey(folder);
    const auto it = std::find_if(m_recordings.begin(), m_recordings.end(), [&](const RecordingSummary& r) { return r.id() == key; });
    if (it == m_recordings.end()) return std::nullopt;
    return *it;
}

QCoro::Task<platform::Expected<std::optional<SessionManifest>, RecordingRenameError>> RecordingLibrary::rename(
    SessionFolder folder, QString title) {
    NORVALE_ASSERT_MAIN_THREAD();
    using Result = platform::Expected<std::optional<SessionManifest>, RecordingRenameError>;
    const std::optional<QString> newTitle = sanitizedTitle(title);
    if (const auto listed = recording(folder)) {
        // Typing the default title shown for a recording without a custom one counts as no change;
        // otherwise that default would be stored as a custom title. For a folder that is not
        // listed there is nothing to compare, and the write goes ahead.
        const bool unchanged = newTitle == listed->customTitle || (!listed->customTitle && newTitle == listed->title);
        if (unchanged) co_return Result(std::optional<SessionManifest>());
    }
    const QPointer<RecordingLibrary> self(this);
    std::function<platform::Expected<SessionManifest, RecordingRenameError>()> job = [folder, newTitle, test = m_isRecording] {
        return writeTitle(folder, newTitle, test);
    };
    const auto pending = inBackground(std::move(job));
    auto written = co_await pending;
    if (!written) co_return platform::unexpected(RecordingRenameError::beingRecorded());   // never: no stop token
    if (!*written) co_return platform::unexpected(written->error());
    const SessionManifest manifest = written->value();
    // The title is on disk by now, so the rename is reported as done even though there is no list
    // left to update.
    if (!self) co_return Result(std::optional<SessionManifest>(manifest));
    // The screen is not probed again: the listed summary's verdict stands.
    const auto listed = recording(folder);
    const bool screenMissing = listed && listed->status == RecordingSummary::Status::missingScreen;
    insertOrReplace(RecordingSummary::make(folder, manifest, screenMissing, RecordingDateFormat::current()));
    co_return Result(std::optional<SessionManifest>(manifest));
}

// Pictures are evicted for every given folder, listed or not. The change count rises only if an
// entry really leaves the list, so removing unknown folders does not make running loads start
// over.
void RecordingLibrary::remove(const std::vector<SessionFolder>& folders) {
    NORVALE_ASSERT_MAIN_THREAD();
    std::set<std::string> keys;
    for (const SessionFolder& folder : folders) {
        keys.insert(folderKey(folder));
        m_thumbnails.evict(folder);
    }
    std::vector<RecordingSummary> kept;
    for (const RecordingSummary& r : m_recordings)
        if (!keys.count(r.id())) kept.push_back(r);
    if (kept.size() == m_recordings.size()) return;
    ++m_changeCount;
    setRecordings(std::move(kept));
}

// The equality test keeps a reload that found nothing new from signalling.
void RecordingLibrary::setRecordings(std::vector<RecordingSummary> recordings) {
    if (recordings == m_recordings) return;
    m_recordings = std::move(recordings);
    emit recordingsChanged();
}

// Counts as a change even when the new summary equals the old one, since a load already running
// may have read the folder before it. The old entry with the same id is left out before the new
// one is added, so an id stays unique, and the sort puts a new recording in its place.
void RecordingLibrary::insertOrReplace(RecordingSummary summary) {
    ++m_changeCount;
    std::vector<RecordingSummary> list;
    list.reserve(m_recordings.size() + 1);
    const std::string key = summary.id();
    for (const RecordingSummary& r : m_recordings)
        if (r.id() != key) list.push_back(r);
    list.push_back(std::move(summary));
    std::stable_sort(list.begin(), list.end(), isListedBefore);
    setRecordings(std::move(list));
}

}  // namespace norvale
