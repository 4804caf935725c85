#pragma once
// The application's one list of recordings: a summary of every finished session folder in the
// recordings folder, newest first, without sessions still being recorded. Lists are loaded on
// the shared thread pool and applied on the GUI thread, where the list lives: a full reload
// publishes only when no newer reload started and the library did not change its list while it
// loaded (otherwise it loads again), so an older or staler load never overwrites a newer one.
// Observers hear of the list or the loaded flag only when they really change.

#include "library/RecordingRenameError.h"
#include "library/RecordingSummary.h"
#include "library/RecordingThumbnails.h"
#include "platform/core/Expected.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace norvale {

class RecordingLibrary final : public QObject {
    Q_OBJECT

public:
    static constexpr size_t kPreloadedThumbnails = 10;

    // Whether a take (of this process or another) holds the folder; called on pool threads.
    using HeldTest = std::function<bool(const SessionFolder&)>;

    // `thumbnails` is not owned and outlives this. `root` none: the recordings folder in use,
    // read anew at every load. `isRecording` none: ActiveRecordings::contains.
    explicit RecordingLibrary(RecordingThumbnails& thumbnails, std::optional<std::filesystem::path> root = std::nullopt,
                              HeldTest isRecording = {}, QObject* parent = nullptr);

    const std::vector<RecordingSummary>& recordings() const { return m_recordings; }
    // True once a full reload was applied; never false again.
    bool isLoaded() const { return m_isLoaded; }
    RecordingThumbnails& thumbnails() const { return m_thumbnails; }
    const HeldTest& isRecording() const { return m_isRecording; }

    // Lists every session again.
    QCoro::Task<> reload();
    // Reads one session again: puts it into the list, replaces it, or takes it out.
    QCoro::Task<> reload(SessionFolder folder);
    std::optional<RecordingSummary> recording(const SessionFolder& folder) const;
    // Gives the recording the typed title (a blank one brings back the default title). The
    // written manifest; none when the title would not change. A folder that is still being
    // recorded is refused.
    QCoro::Task<platform::Expected<std::optional<SessionManifest>, RecordingRenameError>> rename(SessionFolder folder,
                                                                                                  QString title);
    // Takes the folders out of the list and their pictures out of the thumbnail cache.
    void remove(const std::vector<SessionFolder>& folders);

    // The loading step of reload(): the summaries of `root` (none: the folder in use) in library
    // order. Blocking; any thread.
    static std::vector<RecordingSummary> loadSummaries(const std::optional<std::filesystem::path>& root,
                                                       const HeldTest& isRecording);

signals:
    void recordingsChanged();
    void isLoadedChanged();

private:
    void setRecordings(std::vector<RecordingSummary> recordings);
    void insertOrReplace(RecordingSummary summary);

    RecordingThumbnails& m_thumbnails;   // not owned; outlives this
    const std::optional<std::filesystem::path> m_root;
    const HeldTest m_isRecording;
    std::vector<RecordingSummary> m_recordings;
    bool m_isLoaded = false;
    int64_t m_changeCount = 0;    // the library's own changes of the list
    int64_t m_latestReload = 0;   // full reloads started
};

}  // namespace norvale
