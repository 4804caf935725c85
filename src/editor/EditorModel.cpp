/*
 * Brings a recording from its folder to an editable state. The constructor reads the manifest, and
 * load() then starts a coroutine that hands the media to open(), which makes a player if none was
 * given, reads or creates the edit list, and lets applyLoaded() publish everything before the
 * phase turns ready. The waveform follows on its own coroutine, so editing doesn't wait for it. A
 * manifest or media failure ends in the failed phase instead. The setters at the end keep the
 * framing still in step with the playhead, shuttle and framing mode.
 */
#include "editor/EditorModel.h"

#include "editor/PreviewPlayer.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/media/CompositionPlayer.h"
#include "platform/sound/PulsePlaybackStream.h"
#include "session/AppSettings.h"
#include "session/SuggestedCuts.h"

#include <cerrno>
#include <filesystem>
#include <mutex>

namespace norvale {

using namespace platform;

namespace {

QString folderName(const SessionFolder& folder) {
    std::filesystem::path path = folder.url;
    // A path ending in a separator has an empty file name, so "/takes/demo/" is first reduced to
    // "/takes/demo" to yield "demo".
    if (!path.has_filename()) path = path.parent_path();
    return QString::fromStdString(path.filename().string());
}

QString text(const SessionFileError& error) { return QString::fromStdString(description(error)); }

std::shared_ptr<PreviewPlayback> makePreviewPlayer(const SessionMedia& media, int frameRate,
                                                   std::shared_ptr<BubbleTrackSource> bubble) {
    // Sound goes to the default sink; without a sound server the preview plays silently.
    CompositionPlayer::Options options;
    // This is a factory: no stream is made here, and each call gives the player a new one that it
    // owns.
    options.makeAudioOutput = [] { return std::make_unique<PulsePlaybackStream>(); };
    return std::make_shared<PreviewPlayer>(media, frameRate, std::move(bubble),
                                           std::make_unique<CompositionPlayer>(MainThreadScheduler::shared(), options),
                                           MainThreadScheduler::shared());
}

// A track of the default style, no keyframes, no edits and the fades a visible style gets.
BubbleTrack defaultBubbleTrack() {
    BubbleTrack track;
    track.fades = BubbleTrack::makeFades(track.style.visible, {});
    return track;
}

}  // namespace

// The initializers depend on the members' declaration order: the scheduler is chosen from m_seams
// and the writer is built from m_folder, because the parameters have already been moved from by
// then.
EditorModel::EditorModel(SessionFolder folder, AppSettings& settings, UndoManager* undoManager,
                         std::shared_ptr<PreviewPlayback> playback, int64_t saveDelayNs, Seams seams)
    : m_folder(std::move(folder)),
      m_settings(settings),
      m_undoManager(undoManager),
      m_saveDelayNs(saveDelayNs),
      m_seams(std::move(seams)),
      m_scheduler(m_seams.scheduler ? *m_seams.scheduler : static_cast<Scheduler&>(MainThreadScheduler::shared())),
      m_bubbleSource(std::make_shared<BubbleTrackSource>(defaultBubbleTrack())),
      m_writer(std::make_unique<SessionWriter>(m_folder)),
      m_playback(std::move(playback)),
      m_writeOutcomes(makeWriteOutcomes()) {
    NORVALE_ASSERT_MAIN_THREAD();
    // load(), open() and loadWaveform() call their seams without a check, and calling an empty
    // std::function throws. The thumbnail and export seams are left as given.
    if (!m_seams.loadMedia) m_seams.loadMedia = &SessionMedia::loadInBackground;
    if (!m_seams.makePlayer) m_seams.makePlayer = &makePreviewPlayer;
    if (!m_seams.loadWaveform) m_seams.loadWaveform = &WaveformProvider::peaksInBackground;
    if (!m_seams.fetchCameraFrame) m_seams.fetchCameraFrame = &EditorModel::fetchCameraFrameInBackground;

    // Forwards a value's change to the matching Qt signal; the tokens are kept with the model. The
    // shuttle, the bubble track and the player are not observable values, so the code that stores
    // them emits their signals itself.
    const auto relay = [this](auto& value, void (EditorModel::*signal)()) {
        m_observations.push_back(value.observe([this, signal](const auto&) { (this->*signal)(); }));
    };
    relay(m_phase, &EditorModel::phaseChanged);
    relay(m_manifest, &EditorModel::manifestChanged);
    relay(m_edits, &EditorModel::editsChanged);
    relay(m_selection, &EditorModel::selectionChanged);
    relay(m_playhead, &EditorModel::playheadChanged);
    relay(m_timelineViewport, &EditorModel::timelineViewportChanged);
    relay(m_previewState, &EditorModel::previewStateChanged);
    relay(m_waveform, &EditorModel::waveformChanged);
    relay(m_noiseMarkers, &EditorModel::noiseMarkersChanged);
    relay(m_saveError, &EditorModel::saveErrorChanged);
    relay(m_editsNotice, &EditorModel::editsNoticeChanged);
    relay(m_cameraSize, &EditorModel::cameraSizeChanged);
    relay(m_isBubbleSelected, &EditorModel::isBubbleSelectedChanged);
    relay(m_isFramingBubble, &EditorModel::isFramingBubbleChanged);
    relay(m_isSessionDeleted, &EditorModel::isSessionDeletedChanged);
    relay(m_previewRenderSize, &EditorModel::previewRenderSizeChanged);

    // This read happens inside the constructor, before anyone can connect to the signals, so the
    // owner has to look at phase() afterwards to notice a failure. On success the phase stays
    // loading until load() has done its work.
    auto manifest = SessionManifest::read(m_folder);
    if (manifest) {
        m_manifest.set(std::move(*manifest));
        return;
    }
    const QString reason = text(manifest.error());
    logError(lcEditor(), QStringLiteral("Couldn’t read the manifest of %1: %2").arg(folderName(m_folder), reason));
    m_phase.set(Phase::failed(EditorError::unreadableSession(reason)));
}

EditorModel::~EditorModel() {
    m_loadStop.request_stop();
    m_waveformStop.request_stop();
    m_thumbnailStop.request_stop();
    // A save still waiting for its delay is dropped here, not written; close() is the call that
    // saves first.
    m_saveTask.cancel();
    if (m_framingCameraTask) m_framingCameraTask->stop.request_stop();
    // The player is shared and may outlive the model, so its callbacks are cleared before they
    // could reach a destroyed object.
    if (m_playback) {
        m_playback->onTimeChange = nullptr;
        m_playback->onRateChange = nullptr;
        m_playback->onStateChange = nullptr;
    }
}

void EditorModel::load() {
    NORVALE_ASSERT_MAIN_THREAD();
    // A model whose manifest couldn't be read is already failed and stops here, so runLoad() can
    // count on a manifest being present.
    if (m_loadStarted || m_phase->kind != Phase::Kind::loading) return;
    m_loadStarted = true;
    // The returned task is not awaited: a QCoro task starts at once and keeps running after its
    // handle is gone.
    runLoad(QPointer<EditorModel>(this), m_seams.loadMedia(m_folder, m_loadStop.get_token()));
}

// Static, with its arguments by value, because the model may be destroyed while the coroutine is
// suspended; the QPointer then reads as null.
QCoro::Task<> EditorModel::runLoad(QPointer<EditorModel> self, MediaLoad load) {
    std::optional<Expected<SessionMedia, RenderError>> result = co_await load;
    // A load stopped by closing (or a model gone meanwhile) leaves no trace.
    if (!result || !self || self->m_loadStop.stop_requested()) co_return;
    EditorModel& model = *self;
    // The result has two layers: the outer optional is empty for a stopped load, and the inner
    // Expected holds either the media or the error.
    if (*result) {
        model.open(std::move(**result));
        co_return;
    }
    const RenderError& error = result->error();
    // A missing screen recording gets its own error, which lists what else is still in the folder.
    if (error.code == RenderError::Code::screenMissing) {
        logError(lcEditor(), QStringLiteral("%1 has no readable screen recording").arg(folderName(model.m_folder)));
        model.m_phase.set(Phase::failed(EditorError::screenMissing(keptFiles(model.m_folder, *model.m_manifest))));
        co_return;
    }
    const QString reason = description(error);
    logError(lcEditor(), QStringLiteral("Couldn’t open %1: %2").arg(folderName(model.m_folder), reason));
    model.m_phase.set(Phase::failed(EditorError::unreadableSession(reason)));
}

QStringList EditorModel::keptFiles(const SessionFolder& folder, const std::optional<SessionManifest>& manifest) {
    QStringList kept;
    std::error_code ignored;
    // Without a manifest the file alone decides; with one, a file it doesn't mention is not
    // listed. The error_code overload keeps a failed lookup from throwing and counts it as absent.
    if ((!manifest || manifest->hasCamera) && std::filesystem::exists(folder.cameraURL(), ignored))
        kept << QStringLiteral("camera");
    // Microphone and system sound share one file, so either flag is enough, and "audio" appears at
    // most once.
    if ((!manifest || manifest->hasMicrophone || manifest->hasSystemAudio) && std::filesystem::exists(folder.audioURL(), ignored))
        kept << QStringLiteral("audio");
    return kept;
}

void EditorModel::open(SessionMedia media) {
    m_media = media;
    SessionManifest manifest = media.manifest;
    // A rename that reached the model while the media loaded wins.
    if (m_manifest.value()) manifest.title = m_manifest.value()->title;
    m_manifest.set(std::move(manifest));
    m_noiseMarkers.set(NoiseMarker::markers(media.noiseEvents));
    if (!m_playback) {
        // The player is made before the edits and the bubble are known. It shares m_bubbleSource,
        // so the track that applyLoaded() puts there later reaches it without a new player.
        m_playback = m_seams.makePlayer(media, static_cast<int>(m_settings.exportFrameRate()), m_bubbleSource);
        emit playbackChanged();
    }
    EditDecisionList edits = loadEdits(media);
    std::optional<BubbleTrack> bubble;
    // Without a camera track the bubble stays empty, and applyLoaded() then skips the recorded
    // layout too.
    if (media.cameraTrack) bubble = media.bubbleTrack;
    applyLoaded(std::move(edits), std::move(bubble), media.cameraSize);
    loadWaveform(media.audio);
}

// Returns the stored list when it decodes, otherwise a fresh one. A missing file is no error and
// gives neither a log entry nor a notice.
EditDecisionList EditorModel::loadEdits(const SessionMedia& media) {
    auto bytes = readWholeFile(m_folder.editsURL());
    bool damaged = false;
    if (bytes) {
        auto decoded = EditDecisionList::decode(*bytes);
        if (decoded) return std::move(*decoded);
        logError(lcEditor(), QStringLiteral("Couldn’t read edits.json, starting again: %1")
                                 .arg(text(SessionFileError{decoded.error()})));
        damaged = true;
    } else if (bytes.error().code != ENOENT) {
        logError(lcEditor(), QStringLiteral("Couldn’t read edits.json, starting again: %1").arg(text(SessionFileError{bytes.error()})));
        // A file too large to read counts as damaged, just like one that doesn't decode, so it is
        // also put aside.
        damaged = bytes.error().code == EFBIG;
    }
    if (damaged) {
        // The first save would write over the user's only copy of the earlier edits.
        QString notice = QStringLiteral("Your earlier edits of this recording couldn’t be read, so it opens without them.");
        // The notice is shown whether or not this succeeds; only a kept file adds the sentence
        // with its new name.
        if (auto kept = keepDamagedFile(m_folder.editsURL())) {
            const QString name = QString::fromStdString(kept->filename().string());
            logNotice(lcEditor(), QStringLiteral("Kept the damaged edits.json as %1").arg(name));
            notice += QStringLiteral(" The damaged file was kept as “%1” in the recording’s folder.").arg(name);
        } else {
            logError(lcEditor(), QStringLiteral("Couldn’t keep the damaged edits.json aside: %1")
                                     .arg(QString::fromStdString(logDescription(kept.error()))));
        }
        m_editsNotice.set(notice);
    }
    // A non-numeric or negative duration becomes zero, so the fresh list never starts from an
    // unusable length.
    const MediaTime duration =
        media.duration.isNumeric() && media.duration > MediaTime::zero() ? media.duration : MediaTime::zero();
    // If the suggested cuts together leave too little of the take, all of them are switched off
    // but stay in the list, so the user can still turn them on one by one.
    EditDecisionList fresh(duration, suggestedCuts(media.spaceEvents, duration));
    // A take recorded wholly away from its Space opens with nothing cut.
    if (!fresh.keepsMinimumLength())
        for (SuggestedCut& cut : fresh.suggestedCuts) cut.applied = false;
    return fresh;
}

// The order matters: edits, bubble, camera size and playhead are stored before the phase turns
// ready, so a listener to phaseChanged finds them complete.
void EditorModel::applyLoaded(EditDecisionList edits, std::optional<BubbleTrack> bubbleTrack, std::optional<Size> cameraSize) {
    m_edits.set(std::move(edits));
    m_bubbleTrack = bubbleTrack;
    emit bubbleTrackChanged();
    m_cameraSize.set(cameraSize);
    if (bubbleTrack) {
        m_bubbleSource->setCurrent(*bubbleTrack);
        // Rebuilt from the style and keyframes alone, so the layout to return to carries none of
        // the edits the loaded track may hold.
        BubbleTrack recorded;
        recorded.style = bubbleTrack->style;
        recorded.keyframes = bubbleTrack->keyframes;
        // The sort is stable, so keyframes with the same time keep their recorded order. It has to
        // come before makeFades(), which is given the sorted list.
        std::stable_sort(recorded.keyframes.begin(), recorded.keyframes.end(),
                         [](const BubbleKeyframe& a, const BubbleKeyframe& b) { return a.t < b.t; });
        recorded.fades = BubbleTrack::makeFades(recorded.style.visible, recorded.keyframes);
        // 16:9 is used only when there is no manifest to give the recording's own pixel size.
        const Size aspect = m_manifest.value() ? m_manifest.value()->source.contentPixelSize : Size{16, 9};
        m_recordedBubbleLayout = BubbleEdits::fromRecordedTrack(recorded, aspect);
    }
    // Time zero may lie in material the edits removed, so the list is asked for a kept time.
    setPlayhead(m_edits->keptTimeClamping(MediaTime::zero()));
    m_phase.set(Phase::ready());
    // Wired last, so whatever the player reports finds the edits, playhead and phase in place.
    if (m_playback) wirePlayback();
}

void EditorModel::loadWaveform(std::shared_ptr<const Asset> audio) {
    if (!audio) {
        m_waveform.set(WaveformState::unavailable());
        return;
    }
    // At 100 peaks a second, a 60-second recording asks for 6000.
    runWaveform(QPointer<EditorModel>(this),
                m_seams.loadWaveform(std::move(audio), kWaveformPeaksPerSecond, m_waveformStop.get_token()));
}

QCoro::Task<> EditorModel::runWaveform(QPointer<EditorModel> self, WaveformLoad load) {
    std::optional<WaveformProvider::Result> result = co_await load;
    if (!result) co_return;   // stopped
    if (!*result) {
        // A stop can arrive as an empty result or as this error; both leave the waveform state as
        // it was.
        if (result->error().code == WaveformError::Code::cancelled) co_return;
        logError(lcEditor(), QStringLiteral("Couldn’t read the waveform: %1").arg(description(result->error())));
        if (self && !self->m_closed) self->m_waveform.set(WaveformState::unavailable());
        co_return;
    }
    // A closed model can still exist, so the pointer check alone isn't enough to drop a late
    // result.
    if (!self || self->m_closed) co_return;
    // Even a successful read may hold no peaks, and that is shown as unavailable too.
    if (auto& peaks = **result) self->m_waveform.set(WaveformState::ready(std::move(*peaks)));
    else self->m_waveform.set(WaveformState::unavailable());
}

// Playhead moves go through here, because storing m_playhead directly would leave the framing
// still at the old time.
void EditorModel::setPlayhead(const MediaTime& time) {
    m_playhead.set(time);
    refreshFramingCameraFrame();
}

void EditorModel::setShuttle(Shuttle shuttle) {
    // Only the signal depends on a change; the still is refreshed on every call.
    if (!(m_shuttle == shuttle)) {
        m_shuttle = shuttle;
        emit shuttleChanged();
    }
    refreshFramingCameraFrame();
}

void EditorModel::setFramingBubble(bool framing) {
    m_isFramingBubble.set(framing);
    refreshFramingCameraFrame();
}

// A deleted session can't be edited even though its phase stays ready.
bool EditorModel::isEditable() const { return m_phase->kind == Phase::Kind::ready && !*m_isSessionDeleted; }

// Callers that divide by this or clamp to it check it first, since the list's duration need not be
// a positive, finite number.
double EditorModel::durationSeconds() const { return m_edits->duration.seconds(); }

}  // namespace norvale
