#pragma once
// The state of one editor window: one session folder opened for editing. Reads the manifest
// when made, loads the media, edits and waveform when asked, drives its preview player and
// listens to it, saves edits (debounced) and status changes through its SessionWriter, and
// registers one undo step per edit. Lives on the GUI thread; every observed field has a change
// signal that fires only on a real change (rate reports, the bubble track, the export and the
// player notify on every store). Work it starts reports back through a QPointer and is dropped
// once the model is closed.

#include "editor/BubbleTrackSource.h"
#include "editor/EditorError.h"
#include "editor/EditorKeyCommand.h"
#include "editor/PreviewPlayback.h"
#include "editor/PreviewState.h"
#include "editor/Shuttle.h"
#include "editor/ThumbnailStrip.h"
#include "editor/TrimEdge.h"
#include "editor/TimelineRegion.h"
#include "editor/TimelineSelection.h"
#include "editor/TimelineViewport.h"
#include "editor/WaveformPeaks.h"
#include "editor/WaveformProvider.h"
#include "platform/core/Continuation.h"
#include "platform/core/EventChannel.h"
#include "platform/core/Expected.h"
#include "platform/core/Geometry.h"
#include "platform/core/MediaTime.h"
#include "platform/core/ObservableValue.h"
#include "platform/core/Scheduler.h"
#include "platform/core/UndoManager.h"
#include "session/EditDecisionList.h"
#include "session/NoiseMarker.h"
#include "session/RenderError.h"
#include "session/SessionCleanup.h"
#include "session/SessionFolder.h"
#include "session/SessionManifest.h"
#include "session/SessionMedia.h"
#include "session/SessionWriter.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace norvale {

class AppSettings;
class ExportModel;     // made and shown by the export subsystem; the model only holds it
struct FrameExporter;  // the export subsystem's

// Where an editor model's own work comes from; tests hold loads open or run the debounce on a
// manual clock. Empty members take the real ones.
struct EditorModelSeams {
    using MediaLoad = platform::Continuation<platform::Expected<SessionMedia, RenderError>>;
    using WaveformLoad = platform::Continuation<WaveformProvider::Result>;

    platform::Scheduler* scheduler = nullptr;   // the save debounce (not owned; outlives the model)
    std::function<MediaLoad(SessionFolder, std::stop_token)> loadMedia;
    std::function<std::shared_ptr<PreviewPlayback>(const SessionMedia&, int frameRate, std::shared_ptr<BubbleTrackSource>)>
        makePlayer;
    std::function<WaveformLoad(std::shared_ptr<const platform::Asset>, double peaksPerSecond, std::stop_token)>
        loadWaveform;
    // The camera still shown while the bubble is framed: the picture of the camera movie at that
    // time exactly, or the error's text. Default: an image generator on the shared pool.
    using CameraFrameFetch = platform::Continuation<platform::Expected<QImage, QString>>;
    std::function<CameraFrameFetch(std::shared_ptr<const platform::Asset>, platform::MediaTime, std::stop_token)>
        fetchCameraFrame;
    // The timeline's thumbnails (default: ThumbnailStrip::generateImages).
    std::function<void(std::shared_ptr<const platform::Asset>, std::vector<platform::MediaTime>, platform::Size,
                       platform::MediaTime, platform::EventChannel<ThumbnailImage>, std::stop_token)>
        generateThumbnails;
    // The export subsystem's part, which it hands in as it links the editor (see
    // EditorExportServices): the export model for the sheet, the clean-up shown on it and the
    // frame exporter, named by its file-name rule from the cleaned title or the creation date.
    using OnExported = std::function<QCoro::Task<>(std::filesystem::path)>;
    std::function<std::shared_ptr<ExportModel>(SessionMedia, EditDecisionList, AppSettings&, std::optional<QString> title,
                                               OnExported)>
        makeExport;
    std::function<void(ExportModel&, SessionCleanup)> showSessionCleanup;
    std::function<std::shared_ptr<FrameExporter>(SessionMedia, platform::MediaTime, int64_t frameRate,
                                                 std::optional<QString> title, std::chrono::sys_seconds createdAt)>
        makeFrameExporter;
    // Cancels an export's running task when the editor closes (the export subsystem's).
    std::function<void(ExportModel&)> cancelExport;
};

class EditorModel final : public QObject {
    Q_OBJECT
public:
    struct Phase {
        enum class Kind { loading, ready, failed };
        Kind kind = Kind::loading;
        std::optional<EditorError> error;   // failed only

        static Phase loading() { return {}; }
        static Phase ready() { return {Kind::ready, std::nullopt}; }
        static Phase failed(EditorError error) { return {Kind::failed, std::move(error)}; }
        friend bool operator==(const Phase&, const Phase&) = default;
    };

    using MediaLoad = EditorModelSeams::MediaLoad;
    using WaveformLoad = EditorModelSeams::WaveformLoad;
    using Seams = EditorModelSeams;

    static constexpr double kWaveformPeaksPerSecond = 100;

    // Reads "session.json" at once; a manifest that can't be read leaves the model failed.
    // `undoManager` (the window's, may be null) and `playback` (null: one is made when the media
    // loads) are optional.
    EditorModel(SessionFolder folder, AppSettings& settings, platform::UndoManager* undoManager,
                std::shared_ptr<PreviewPlayback> playback, int64_t saveDelayNs, Seams seams = {});
    ~EditorModel() override;
    EditorModel(const EditorModel&) = delete;
    EditorModel& operator=(const EditorModel&) = delete;

    // Starts loading once in the model's life, only while loading.
    void load();

    const SessionFolder& folder() const { return m_folder; }
    AppSettings& settings() const { return m_settings; }
    const Phase& phase() const { return *m_phase; }
    const std::optional<SessionManifest>& manifest() const { return *m_manifest; }
    const EditDecisionList& edits() const { return *m_edits; }
    const TimelineSelection& selection() const { return *m_selection; }
    const platform::MediaTime& playhead() const { return *m_playhead; }
    const TimelineViewport& timelineViewport() const { return *m_timelineViewport; }
    const Shuttle& shuttle() const { return m_shuttle; }
    const PreviewState& previewState() const { return *m_previewState; }
    const std::map<int, QImage>& thumbnails() const { return m_thumbnails; }
    const WaveformState& waveform() const { return *m_waveform; }
    const std::vector<NoiseMarker>& noiseMarkers() const { return *m_noiseMarkers; }
    const std::optional<QString>& saveError() const { return *m_saveError; }
    // Set when the stored edits could not be read and the recording opened without them.
    const std::optional<QString>& editsNotice() const { return *m_editsNotice; }
    ExportModel* exportModel() const { return m_export.get(); }
    const std::optional<BubbleTrack>& bubbleTrack() const { return m_bubbleTrack; }
    const std::optional<platform::Size>& cameraSize() const { return *m_cameraSize; }
    bool isBubbleSelected() const { return *m_isBubbleSelected; }
    bool isFramingBubble() const { return *m_isFramingBubble; }
    bool isSessionDeleted() const { return *m_isSessionDeleted; }
    PreviewPlayback* playback() const { return m_playback.get(); }
    const std::optional<platform::Size>& previewRenderSize() const { return *m_previewRenderSize; }
    const std::optional<SessionMedia>& media() const { return m_media; }
    const std::optional<BubbleEdits>& recordedBubbleLayout() const { return m_recordedBubbleLayout; }
    const std::shared_ptr<BubbleTrackSource>& bubbleSource() const { return m_bubbleSource; }
    platform::UndoManager* undoManager() const { return m_undoManager.data(); }
    SessionWriter& writer() const { return *m_writer; }
    bool hasUnsavedEdits() const { return m_hasUnsavedEdits; }
    bool hasUnsavedBubbleEdits() const { return m_hasUnsavedBubbleEdits; }

    // The window's hooks.
    std::function<void()> onRequestClose;
    std::function<void()> onSessionChange;

    // Preview.
    void updatePreviewViewSize(const platform::Size& viewSize, double scale);
    bool isScrubbing() const { return m_isScrubbing; }
    void setScrubbing(bool scrubbing) { m_isScrubbing = scrubbing; }
    bool isTrimDragging() const { return m_trimDragStart.has_value(); }

    // Edit commands. Each answers true when it installed a new list as one undo step named
    // `actionName`; false when the editor can't edit now (not ready, session deleted, a trim
    // drag open), the list would not change, or too little of the take would be left.
    bool cut(const platform::TimeRange& range, const QString& actionName);
    // Removes the user's cuts holding the region's start.
    bool restoreCut(const TimelineRegion& region, const QString& actionName);
    // The suggested cut at `index` gets the opposite of `applied`.
    bool toggleSuggestedCut(int index, bool applied, const QString& actionName);
    bool resetSpeed(const TimelineRegion& region, const QString& actionName);
    bool resetVolume(const TimelineRegion& region, const QString& actionName);
    bool setSpeed(double rate, const platform::TimeRange& range, const QString& actionName);
    bool setTrim(TrimEdge edge, const platform::MediaTime& time, const QString& actionName);
    bool setShowsSpeedIndicator(bool shows, const QString& actionName);

    // A trim handle's drag: every step trims the list from the drag's start (the preview shows
    // the untrimmed take meanwhile, nothing is saved); the end saves the whole drag as one
    // "Trim Start" or "Trim End" step, or nothing when it ended where it began.
    void updateTrimDrag(TrimEdge edge, const platform::MediaTime& time);
    void endTrimDrag(TrimEdge edge);

    // A rename made elsewhere (the caller has written the manifest already).
    void setTitle(const std::optional<QString>& title);

    // The timeline selection and what the window asks before it offers an edit.
    std::optional<platform::TimeRange> clampedSelection() const;
    bool canCutSelection() const;
    // Cuts the clamped selection as "Cut", clears the selection and moves a playhead left in
    // removed material to the next kept moment.
    bool cutSelection();
    std::optional<platform::TimeRange> speedTargetRange() const;
    bool hasSpeedTargetRange() const;
    // The speed range whose badge the preview shows under the playhead.
    std::optional<SpeedRange> speedBadgeRange() const;
    bool canAdjustSelectionVolume() const;
    std::optional<float> selectionVolume() const;
    // One frame (at the export frame rate) before trimOut, not before trimIn.
    platform::MediaTime lastFrameTime() const;
    // The source moment of the frame under the playhead: inside kept material, just before the
    // end of the last kept range when the playhead is past it.
    platform::MediaTime displayedSourceTime() const;
    void markIn();
    void markOut();
    // The earlier time starts the selection; equal or non-numeric times clear it.
    void setSelection(const platform::MediaTime& start, const platform::MediaTime& end);
    void clearSelection();
    void selectSpeedRange(const platform::MediaTime& time);

    // The volume line over the selection: every step sets `gain` on the list from the drag's
    // start and saves; the end registers the whole drag as one "Volume" step.
    void updateVolumeDrag(float gain);
    void endVolumeDrag();

    // Camera bubble editing. Gestures on the preview's bubble and drags on the camera lane
    // install keyframes at once (the compositor draws them without a rebuild) and end as one
    // undo step; "bubble-edits.json" is written or removed by the debounced save.
    void selectBubble();
    void deselectBubble();
    void beginFraming();
    // Leaves framing mode; the bubble stays selected.
    void endFraming();
    // The track's edits, else the recorded layout's keyframes.
    std::optional<BubbleEdits> effectiveKeyframes() const;
    // The keyframe within one frame of the playhead; never the first, which can't move.
    std::optional<int> keyframeIndexAtPlayhead() const;
    void seekToKeyframe(int index);
    // One step of a keyframe drag on the lane; the caller ends it with clearKeyframeDrag() and
    // endBubbleChange("Move Keyframe").
    void beginKeyframeDrag(int index, const platform::MediaTime& time);
    std::optional<int> keyframeDragIndex() const { return m_keyframeDragIndex; }
    void clearKeyframeDrag() { m_keyframeDragIndex.reset(); }
    bool deleteKeyframe(int index);
    bool resetCameraLayout();
    bool resetFraming();
    // A gesture on the bubble: every update recomputes the keyframes from those at its begin.
    void beginBubbleChange();
    void updateBubbleChange(const BubblePlacement& placement);
    void endBubbleChange(const QString& actionName);
    bool isBubbleChangeOpen() const { return m_bubbleChangeStart != nullptr; }
    // The camera still to draw inside the bubble while framing with the preview stopped; null
    // otherwise.
    QImage framingPreviewImage() const;
    // The newest still fetched and the source time it shows.
    const std::optional<std::pair<platform::MediaTime, QImage>>& framingCameraFrame() const { return m_framingCameraFrame; }
    // Fetches or drops the framing still for the current playhead, shuttle and framing mode.
    void refreshFramingCameraFrame();

    // Performs a key command; false when it did nothing (the window beeps).
    bool handle(const EditorKeyCommand& command);

    // Transport.
    // Clamps to 0 ... duration, moves the playhead and the player, and keeps it in view.
    void seek(const platform::MediaTime& time);
    // Pauses any running rate, else plays forward at 1.
    bool togglePlayback();
    // A rate from the timeline (resuming a scrub); non-finite counts as 0.
    bool setShuttleRate(float rate);
    // Stops before an edit or gesture; no checks.
    void stopShuttle();
    // The J, K and L ladder: each press doubles the speed in its direction up to 4.
    bool shuttleReverse();
    bool shuttleStop();
    bool shuttleForward();
    // Frame steps (signed) stop the shuttle first.
    bool step(int frames);
    // Seconds of edited time from the playhead; the shuttle keeps running.
    bool jump(double seconds);
    // The timeline's scrub: the begin stops a running shuttle and remembers its rate, which the
    // end resumes.
    float scrubResumeRate() const { return m_scrubResumeRate; }
    void beginScrub();
    void endScrub();

    // Saving.
    void scheduleSave();
    void saveNow();
    void markEdited();
    // Installs a whole edit list as one undoable step; the handler of every undo and redo.
    void applyEdits(const EditDecisionList& edits, const QString& actionName);

    // Export. beginExport() makes the export sheet's model (Ctrl+E); a finished export is
    // recorded in "session.json", or the session deleted when the settings ask for it.
    bool canExport() const;
    bool beginExport();
    // The frame under the playhead as a still; null when the editor can't export.
    std::shared_ptr<FrameExporter> makeFrameExporter();
    QCoro::Task<> recordExport(std::filesystem::path file);
    QCoro::Task<SessionCleanup> deleteSessionAfterExport(std::filesystem::path file);

    // Timeline thumbnails: the lane passes its strip whenever it changes; only missing keys are
    // generated, one generation at a time.
    void requestThumbnails(const ThumbnailStrip& strip);
    const std::vector<int>& requestedThumbnailKeys() const { return m_requestedThumbnailKeys; }
    static constexpr size_t kThumbnailCacheLimit = 300;

    // The export sheet.
    void setExport(std::shared_ptr<ExportModel> exportModel);
    void exportSheetDidDismiss();

    // Saves at once, waits until the writer has run every write, stops the model's work, tears
    // the preview down and drops the model's undo steps. Returns the failure text of the last
    // writes when one failed, for the window to show.
    std::optional<QString> close();
    // The failure text of the newest writes that have run (edits, then camera edits, then the
    // manifest), none when they all succeeded. Any thread; wait for the writer's queue first.
    std::optional<QString> lastWriteFailure() const;
    void detachPlayback();
    bool isClosed() const { return m_closed; }

    // Timeline zoom and viewport.
    bool isPlayheadVisible() const;
    bool canZoomTimelineIn() const;
    bool zoomTimelineIn();
    bool zoomTimelineOut();
    bool zoomTimelineToFit();
    void zoomTimeline(double factor, double anchorSeconds);
    bool scrollTimeline(double deltaSeconds);
    void scrollTimelineTo(double startSeconds);
    // Pages a zoomed window along when the playhead left it.
    void revealPlayhead();

    // Loading steps, public for the window's tests of the failure texts.
    static QStringList keptFiles(const SessionFolder& folder, const std::optional<SessionManifest>& manifest);

signals:
    void phaseChanged();
    void manifestChanged();
    void editsChanged();
    void selectionChanged();
    void playheadChanged();
    void timelineViewportChanged();
    void shuttleChanged();
    void previewStateChanged();
    void thumbnailsChanged();
    void waveformChanged();
    void noiseMarkersChanged();
    void saveErrorChanged();
    void editsNoticeChanged();
    void exportChanged();
    void bubbleTrackChanged();
    void cameraSizeChanged();
    void isBubbleSelectedChanged();
    void isFramingBubbleChanged();
    void framingCameraFrameChanged();
    void isSessionDeletedChanged();
    void playbackChanged();
    void previewRenderSizeChanged();

private:
    // Loading.
    static QCoro::Task<> runLoad(QPointer<EditorModel> self, MediaLoad load);
    static QCoro::Task<> runWaveform(QPointer<EditorModel> self, WaveformLoad load);
    void open(SessionMedia media);
    EditDecisionList loadEdits(const SessionMedia& media);
    void applyLoaded(EditDecisionList edits, std::optional<BubbleTrack> bubbleTrack, std::optional<platform::Size> cameraSize);
    void loadWaveform(std::shared_ptr<const platform::Asset> audio);

    // Preview.
    void wirePlayback();
    void playerTimeChanged(const platform::MediaTime& sourceTime);
    void playerRateChanged(float rate);

    // Stores that refresh the framing still, whether or not the value changed.
    void setPlayhead(const platform::MediaTime& time);
    void setShuttle(Shuttle shuttle);
    void setFramingBubble(bool framing);
    // Installs keyframes (none: the recorded layout) into the track and the compositor's source;
    // `persist` counts it as an edit to save.
    void setBubbleEdits(std::optional<BubbleEdits> edits, bool persist);
    // The undo action of every camera change; registers its own inverse.
    void restoreBubbleEdits(std::optional<BubbleEdits> edits, const QString& actionName);
    void registerBubbleUndo(std::optional<BubbleEdits> previous, const QString& actionName);
    platform::Size contentAspect() const;
    // Where a move of length `transition` reaching the playhead at `t` leaves its old place:
    // never inside material the edits removed.
    double holdTime(double t, double transition) const;
    static Seams::CameraFrameFetch fetchCameraFrameInBackground(std::shared_ptr<const platform::Asset> camera,
                                                                 platform::MediaTime time, std::stop_token stop);
    static QCoro::Task<> recordExportFor(QPointer<EditorModel> self, std::filesystem::path file);
    static QCoro::Task<> runThumbnails(QPointer<EditorModel> self, std::map<int64_t, int> keysByTime,
                                       platform::EventChannel<ThumbnailImage> channel, std::stop_token stop);
    static QCoro::Task<> runFramingFetch(QPointer<EditorModel> self, uint64_t fetch, platform::MediaTime time,
                                         Seams::CameraFrameFetch pending);

    // The commands' shared course: checks, a candidate from `transform`, refusal of an unchanged
    // or too short list, then the edit pipeline.
    bool runEditCommand(const QString& actionName, const std::function<void(EditDecisionList&)>& transform);
    // `from` with the handle moved as the trim command moves it; none when `time` is unusable.
    std::optional<EditDecisionList> trimmedList(const EditDecisionList& from, TrimEdge edge,
                                                const platform::MediaTime& time) const;
    // Applies a shuttle rate to the player and stores it.
    void applyShuttleRate(float rate);
    // The edited timeline's end in source time (zero without pieces).
    platform::MediaTime editedEndSourceTime() const;
    platform::MediaTime frameDuration() const;

    // The edit pipeline: stores `edits`, hands them to the player, saves (debounced), marks the
    // session edited and registers one undo step back to the list before, named `actionName`.
    void installEdits(EditDecisionList edits, const QString& actionName);
    void registerUndo(EditDecisionList previous, const QString& actionName);
    void writeStatusEdited();
    void setTimelineViewport(const TimelineViewport& viewport) { m_timelineViewport.set(viewport); }
    bool isEditable() const;
    double durationSeconds() const;

    const SessionFolder m_folder;
    AppSettings& m_settings;   // not owned; the shared settings outlive every window
    const QPointer<platform::UndoManager> m_undoManager;
    const int64_t m_saveDelayNs;
    Seams m_seams;
    platform::Scheduler& m_scheduler;   // not owned; outlives the model
    const std::shared_ptr<BubbleTrackSource> m_bubbleSource;
    const std::unique_ptr<SessionWriter> m_writer;

    platform::ObservableValue<Phase> m_phase;
    platform::ObservableValue<std::optional<SessionManifest>> m_manifest;
    platform::ObservableValue<EditDecisionList> m_edits;
    platform::ObservableValue<TimelineSelection> m_selection;
    platform::ObservableValue<platform::MediaTime> m_playhead{platform::MediaTime::zero()};
    platform::ObservableValue<TimelineViewport> m_timelineViewport;
    Shuttle m_shuttle;
    platform::ObservableValue<PreviewState> m_previewState;
    std::map<int, QImage> m_thumbnails;
    platform::ObservableValue<WaveformState> m_waveform;
    platform::ObservableValue<std::vector<NoiseMarker>> m_noiseMarkers;
    platform::ObservableValue<std::optional<QString>> m_saveError;
    platform::ObservableValue<std::optional<QString>> m_editsNotice;
    std::shared_ptr<ExportModel> m_export;
    std::optional<BubbleTrack> m_bubbleTrack;
    platform::ObservableValue<std::optional<platform::Size>> m_cameraSize;
    platform::ObservableValue<bool> m_isBubbleSelected{false};
    platform::ObservableValue<bool> m_isFramingBubble{false};
    std::optional<std::pair<platform::MediaTime, QImage>> m_framingCameraFrame;
    // The fetch of the framing still in progress: its time, its stop and its number (a result
    // whose number is no longer current is dropped).
    struct FramingFetch {
        platform::MediaTime time;
        std::stop_source stop;
        uint64_t number = 0;
    };
    std::optional<FramingFetch> m_framingCameraTask;
    uint64_t m_framingFetchCount = 0;
    // An open gesture or keyframe drag: the edits when it opened, and the keyframes each step is
    // computed from.
    struct BubbleChange {
        std::optional<BubbleEdits> original;
        BubbleEdits base;
    };
    std::unique_ptr<BubbleChange> m_bubbleChangeStart;
    std::optional<int> m_keyframeDragIndex;
    platform::ObservableValue<bool> m_isSessionDeleted{false};
    std::shared_ptr<PreviewPlayback> m_playback;
    platform::ObservableValue<std::optional<platform::Size>> m_previewRenderSize;
    std::vector<platform::ObservationToken> m_observations;

    bool m_isScrubbing = false;
    float m_scrubResumeRate = 0;
    std::optional<BubbleEdits> m_recordedBubbleLayout;
    std::optional<EditDecisionList> m_trimDragStart;
    TrimEdge m_trimDragEdge = TrimEdge::start;   // the handle of the open trim drag
    std::optional<EditDecisionList> m_volumeChangeStart;
    std::optional<SessionMedia> m_media;

    std::vector<int> m_requestedThumbnailKeys;
    std::stop_source m_thumbnailStop;

    platform::TimerHandle m_saveTask;
    bool m_hasUnsavedEdits = false;
    bool m_hasUnsavedBubbleEdits = false;
    // The status write of markEdited() failed: the next saveNow() writes it again.
    bool m_statusWritePending = false;

    bool m_loadStarted = false;
    std::stop_source m_loadStop;
    std::stop_source m_waveformStop;
    bool m_closed = false;

    // The outcome of the newest write of each kind, set on the writer's queue.
    struct WriteOutcomes;
    static std::shared_ptr<WriteOutcomes> makeWriteOutcomes();
    const std::shared_ptr<WriteOutcomes> m_writeOutcomes;
};

}  // namespace norvale
