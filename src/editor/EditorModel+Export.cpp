// The editor's edge towards export: starting the export sheet, recording a finished export in
// "session.json" or deleting the session when the settings ask for it, the frame exporter for
// the frame under the playhead, and the timeline's thumbnails.

#include "editor/EditorModel.h"

#include "library/RecordingTitles.h"
#include "library/SessionRetention.h"
#include "platform/core/Logger.h"
#include "platform/core/PathBookmark.h"
#include "session/AppSettings.h"

#include <algorithm>
#include <cmath>

namespace norvale {

using namespace platform;

namespace {

std::optional<QString> cleanedTitle(const std::optional<SessionManifest>& manifest) {
    if (!manifest || !manifest->title) return std::nullopt;
    return sanitizedTitle(QString::fromStdString(*manifest->title));
}

// What an export leaves in the manifest: exported, the name listed (again, if it already is)
// and the file as the last export.
void applyExportRecord(SessionManifest& manifest, const std::filesystem::path& file,
                       const std::optional<PathBookmark::Data>& bookmark) {
    manifest.status = SessionManifest::Status::exported;
    manifest.exportedFiles.push_back(file.filename().string());
    manifest.lastExport = SessionManifest::Export{file.string(), bookmark};
}

}  // namespace

bool EditorModel::canExport() const {
    return isEditable() && m_media && !m_export && m_edits->keepsMinimumLength();
}

bool EditorModel::beginExport() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!canExport() || !m_seams.makeExport) return false;
    stopShuttle();
    setFramingBubble(false);
    // The export uses the camera layout as edited.
    SessionMedia media = *m_media;
    if (m_bubbleTrack) media.bubbleTrack = *m_bubbleTrack;
    QPointer<EditorModel> self(this);
    // A plain lambda that starts the coroutine: the coroutine's frame holds its own copies.
    Seams::OnExported onExported = [self](std::filesystem::path file) -> QCoro::Task<> {
        return recordExportFor(self, std::move(file));
    };
    std::shared_ptr<ExportModel> exportModel =
        m_seams.makeExport(std::move(media), *m_edits, m_settings, cleanedTitle(*m_manifest), std::move(onExported));
    if (!exportModel) return false;
    setExport(std::move(exportModel));
    return true;
}

QCoro::Task<> EditorModel::recordExportFor(QPointer<EditorModel> self, std::filesystem::path file) {
    // An export that ends after the editor is gone records nothing.
    if (!self) co_return;
    co_await self->recordExport(std::move(file));
}

QCoro::Task<> EditorModel::recordExport(std::filesystem::path file) {
    NORVALE_ASSERT_MAIN_THREAD();
    QPointer<EditorModel> self(this);
    if (m_settings.deletesSessionAfterExport()) {
        const SessionCleanup cleanup = co_await deleteSessionAfterExport(file);
        if (!self) co_return;
        if (m_export && m_seams.showSessionCleanup) m_seams.showSessionCleanup(*m_export, cleanup);
        if (cleanup == SessionCleanup::deleted) co_return;
    }
    if (!m_manifest.value() || m_closed) co_return;
    std::optional<PathBookmark::Data> bookmark;
    if (auto data = PathBookmark::makeFileData(file)) bookmark = std::move(*data);
    SessionManifest manifest = *m_manifest.value();
    applyExportRecord(manifest, file, bookmark);
    m_manifest.set(std::move(manifest));
    const auto outcomes = m_writeOutcomes;
    m_writer->updateManifest(
        [file, bookmark](SessionManifest& stored) { applyExportRecord(stored, file, bookmark); },
        [self](const std::optional<SessionFileError>& error) {
            std::optional<QString> failure;
            if (error) failure = QString::fromStdString(description(*error));
            postToMainThread([self, failure] {
                if (!self || self->m_closed) return;
                if (failure) self->m_saveError.set(failure);
                else if (self->onSessionChange) self->onSessionChange();
            });
        });
}

QCoro::Task<SessionCleanup> EditorModel::deleteSessionAfterExport(std::filesystem::path file) {
    NORVALE_ASSERT_MAIN_THREAD();
    QPointer<EditorModel> self(this);
    saveNow();
    // Whatever is unsaved reaches the folder first, so nothing writes into it once it is gone.
    m_writer->queue().drain();
    std::optional<Expected<bool, SessionCleanupError>> result =
        co_await SessionRetention::deleteAfterExportInBackground(m_folder, std::move(file), true);
    if (!self || !result) co_return SessionCleanup::kept;
    if (!*result) {
        logError(lcEditor(), QStringLiteral("Couldn’t delete the session after export: %1").arg(description(result->error())));
        co_return SessionCleanup::deletionFailed;
    }
    if (!**result) co_return SessionCleanup::kept;
    m_isSessionDeleted.set(true);
    m_thumbnailStop.request_stop();
    m_waveformStop.request_stop();
    detachPlayback();
    if (m_undoManager) m_undoManager->removeAllActions(this);
    if (onSessionChange) onSessionChange();
    co_return SessionCleanup::deleted;
}

std::shared_ptr<FrameExporter> EditorModel::makeFrameExporter() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!canExport() || !m_seams.makeFrameExporter) return nullptr;
    SessionMedia media = *m_media;
    const MediaTime time = displayedSourceTime();
    stopShuttle();
    setFramingBubble(false);
    // The still shows the bubble as edited.
    if (m_bubbleTrack) media.bubbleTrack = *m_bubbleTrack;
    const std::chrono::sys_seconds createdAt = media.manifest.createdAt;
    return m_seams.makeFrameExporter(std::move(media), time, m_settings.exportFrameRate(), cleanedTitle(*m_manifest),
                                     createdAt);
}

void EditorModel::requestThumbnails(const ThumbnailStrip& strip) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_media || *m_isSessionDeleted || m_closed) return;
    const std::vector<int> keys = strip.keys();
    if (keys == m_requestedThumbnailKeys) return;
    m_requestedThumbnailKeys = keys;
    m_thumbnailStop.request_stop();
    m_thumbnailStop = std::stop_source();
    // The cache keeps what it has until it passes its limit, then only what is on screen.
    if (m_thumbnails.size() > kThumbnailCacheLimit) {
        std::erase_if(m_thumbnails, [&](const auto& entry) {
            return std::find(keys.begin(), keys.end(), entry.first) == keys.end();
        });
        emit thumbnailsChanged();
    }
    const double limit = std::max(0.0, durationSeconds() - 0.05);
    std::map<int64_t, int> keysByTime;   // times in 1/600 s
    std::vector<MediaTime> times;
    for (int key : keys) {
        if (m_thumbnails.contains(key)) continue;
        double seconds = std::min(key / 600.0, limit);
        if (!(seconds > 0)) seconds = 0;
        const MediaTime time = MediaTime::fromSeconds(seconds, 600);
        // Keys past the end share one time: the first of them gets the picture.
        if (keysByTime.emplace(time.value, key).second) times.push_back(time);
    }
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    const Size maximumSize{strip.cellSize.width * 2, strip.cellSize.height * 2};
    const MediaTime tolerance = MediaTime::fromSeconds(std::min(strip.keysPerCell * strip.step * 0.5, 1.0), 600);
    EventChannel<ThumbnailImage> channel;
    auto generate = m_seams.generateThumbnails ? m_seams.generateThumbnails : &ThumbnailStrip::generateImages;
    generate(m_media->screen, std::move(times), maximumSize, tolerance, channel, m_thumbnailStop.get_token());
    runThumbnails(QPointer<EditorModel>(this), std::move(keysByTime), channel, m_thumbnailStop.get_token());
}

QCoro::Task<> EditorModel::runThumbnails(QPointer<EditorModel> self, std::map<int64_t, int> keysByTime,
                                         EventChannel<ThumbnailImage> channel, std::stop_token stop) {
    while (std::optional<ThumbnailImage> image = co_await channel.next()) {
        if (stop.stop_requested() || !self || self->m_closed) co_return;
        const auto key = keysByTime.find(MediaTime::fromSeconds(image->time.seconds(), 600).value);
        if (key == keysByTime.end()) continue;
        self->m_thumbnails[key->second] = std::move(image->image);
        emit self->thumbnailsChanged();
    }
}

}  // namespace norvale
