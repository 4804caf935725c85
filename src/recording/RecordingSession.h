#pragma once
// Records one take into one session folder: owns the screen capture it makes, the lanes of the
// three movies, the three JSON-lines logs, the shared recording clock and the capture watchdog,
// and a small locked state with the take's phase and manifest. The public operations are
// called on the GUI thread and their coroutines resume there; samples arrive on the capture
// queues and the microphone's processing queue. Lock order: the state lock, then the shared
// clock's; a log's lock is never held while taking the state lock.

#include "platform/core/HostClock.h"
#include "platform/core/Scheduler.h"
#include "platform/core/SerialQueue.h"
#include "recording/AudioLane.h"
#include "recording/AudioRecordingSink.h"
#include "recording/BubbleTrackLogger.h"
#include "recording/CameraRecordingSink.h"
#include "recording/CaptureQueues.h"
#include "recording/CaptureWatchdog.h"
#include "recording/CapturedContent.h"
#include "recording/EventLogger.h"
#include "recording/Recording.h"
#include "recording/RecordingRequest.h"
#include "recording/ScreenCaptureOutput.h"
#include "recording/ScreenCapturing.h"
#include "recording/SharedOutcome.h"
#include "recording/SharedRecordingClock.h"
#include "recording/VideoLane.h"
#include "session/NoiseEvent.h"
#include "session/SpaceEvent.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace norvale {

class RecordingSession final : public Recording,
                               public ScreenCaptureOutput,
                               public AudioRecordingSink,
                               public CameraRecordingSink,
                               public std::enable_shared_from_this<RecordingSession> {
public:
    enum class Phase { recording, idle, preparing, prepared, finalising, finished, discarded };

    // Makes the screen capture of a take (the application passes the X11 one) from the
    // resolved source, the options and the take's queues; making it starts nothing.
    using ScreenCaptureFactory = std::function<std::unique_ptr<ScreenCapturing>(
        const ResolvedCaptureSource&, const RecordingOptions&, const CaptureQueues&)>;
    // Repairs a movie whose writer failed; its duration when usable. Blocking: the session runs
    // it on a capture queue.
    using MovieRepair = std::function<std::optional<platform::MediaTime>(const std::filesystem::path&)>;

    struct Environment {
        ScreenCaptureFactory makeScreenCapture;
        const platform::Clock* hostClock = &platform::SystemClock::shared();   // not owned
        std::function<std::chrono::system_clock::time_point()> wallClock = [] { return std::chrono::system_clock::now(); };
        std::optional<CaptureWatchdog::Environment> watchdog;   // the live readings when absent
        platform::Scheduler* watchdogScheduler = nullptr;        // not owned; the control queue when null
        MovieRepair repairMovie;                                 // platform::rewriteMovie when null
        // How long preparation waits in all for the first screen and camera frames, so that the
        // take has its pictures at its start; a countdown running meanwhile counts towards it.
        int64_t firstFrameWaitNs = kFirstFrameWaitNs;
        // Where the stop's time limits run: the GUI thread's timers when null, never a queue of
        // the take, which may be the one that does not answer.
        platform::Scheduler* stopScheduler = nullptr;   // not owned
        int64_t stopPartTimeLimitNs = kStopPartTimeLimitNs;
    };
    static constexpr int64_t kFirstFrameWaitNs = 2'000'000'000;
    // How long the stop waits for each part of the take to answer (the stream's stop, the
    // microphone, each movie's and each log's finish, a repair, the manifest's save). A part
    // that has not answered by then is logged and not waited for again; when it leaves a file
    // unfinished, the take stays "recording" on disk for the recovery at the next launch and the
    // stop fails. Far beyond what a loaded machine takes to finish a take's files.
    static constexpr int64_t kStopPartTimeLimitNs = 30'000'000'000;

    static constexpr int32_t kDefaultCameraWidth = 1920;
    static constexpr int32_t kDefaultCameraHeight = 1080;

    static std::shared_ptr<RecordingSession> make(RecordingRequest request, Environment environment);
    ~RecordingSession() override;
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    // Recording
    const SessionFolder& folder() const override { return m_folder; }
    platform::EventChannel<RecordingEvent> events() const override { return m_events; }
    QCoro::Task<PrepareResult> prepare() override;
    std::optional<platform::MediaTime> start() override;
    std::optional<RecordingClock> pause() override;
    std::optional<RecordingClock> resume() override;
    QCoro::Task<StopResult> stop(StopReason reason, bool notify) override;
    QCoro::Task<> discard() override;
    void setOnRecordedSpace(bool onSpace) override;
    void recordBubble(const BubbleSnapshot& snapshot) override;
    void updateScreenRect(const platform::Rect& rect) override;
    void reapplyContentFilter() override;

    // ScreenCaptureOutput
    void appendScreenFrame(const platform::SampleBuffer& frame) override;
    void appendSystemAudio(const platform::SampleBuffer& audio) override;
    void screenStreamInterrupted(platform::MediaTime hostTime) override;
    void systemAudioInterrupted(platform::MediaTime hostTime) override;
    void systemAudioPlaying(bool playing) override;
    void screenCaptureStopped(const StopReason& reason) override;
    // AudioRecordingSink
    void appendAudio(const platform::SampleBuffer& buffer, bool raw) override;
    void logNoise(const NoiseIndicator& state, platform::MediaTime hostTime) override;
    // CameraRecordingSink
    bool appendCameraFrame(const platform::SampleBuffer& frame) override;

    // Warnings; any thread. A standing warning is reported once; resolving one that does not
    // stand does nothing.
    void raise(const RecorderWarning& warning);
    void resolve(const RecorderWarning& warning);
    // The watchdog's actions; its queue or the sleep notification's thread.
    void handleWatchdogAction(const WatchdogPolicy::Action& action);
    // Stops with notification on the GUI thread and logs a failure; any thread. `hold` is kept
    // until that stop has ended (a take stopped by it is finalised by then).
    void finaliseAfter(StopReason reason, std::shared_ptr<void> hold = {});

    const RecordingOptions& options() const { return m_options; }
    const CapturedContent& content() const { return m_content; }
    const CaptureQueues& queues() const { return m_queues; }
    Phase phase() const;
    SessionManifest manifest() const;
    bool holdsDevices() const;

    // The even size of a length: rounded, halved, floored, doubled, at least 2.
    static int64_t evenSize(double length);

private:
    struct State {
        Phase phase = Phase::idle;
        platform::MediaTime anchor;   // recording only
        SessionManifest manifest;
        std::shared_ptr<SharedOutcome<StopResult>> finalisation;
        platform::Rect screenRect;
        bool isOnRecordedSpace = true;
        std::unordered_set<RecorderWarning> warnings;
        bool holdsDevices = false;
        bool isTornDown = false;   // everything given back once; a second tear-down only finishes
    };

    RecordingSession(RecordingRequest request, Environment environment);

    platform::MediaTime now() const { return platform::MediaTime::fromNanoseconds(m_hostClock.nowNs()); }
    QCoro::Task<PrepareResult> prepareBody(std::shared_ptr<RecordingSession> self);
    QCoro::Task<platform::Expected<void, RecordingError>> openWriters();
    // Until `lane` holds a frame for the start, or `deadline` (steady clock) has passed.
    QCoro::Task<> awaitFirstFrame(VideoLane& lane, std::chrono::steady_clock::time_point deadline);
    void startWatchdog();
    bool markPrepared();   // state lock held; true when the take was discarded meanwhile
    // The stop's waits and the work it hands off (RecordingSession+Stop.cpp).
    struct StopWaits;
    struct StopWork;
    // Without `waits` (a discard), each step is waited for however long it takes.
    QCoro::Task<> tearDown(bool deleteFolder, StopWaits* waits = nullptr);
    void releaseDevices();   // on the control queue, without the state lock
    QCoro::Task<> closeLogs(StopWaits* waits = nullptr);
    // Runs `job` on `queue` and waits for it, within the stop's limit when there are `waits`
    // (false when `part` did not answer in time).
    QCoro::Task<bool> hop(platform::SerialQueue& queue, std::function<void()> job, StopWaits* waits, QString part);
    void saveManifest(SessionManifest manifest);
    QCoro::Task<platform::Expected<void, QString>> save(SessionManifest manifest, StopWaits& waits);
    QCoro::Task<> runFinalisation(std::shared_ptr<RecordingSession> self, std::shared_ptr<SharedOutcome<StopResult>> outcome,
                                  std::optional<RecordingClock> clock, platform::MediaTime stopTime, StopReason reason);
    QCoro::Task<StopResult> finalise(std::optional<RecordingClock> clock, platform::MediaTime stopTime, StopReason reason);
    QCoro::Task<std::optional<platform::MediaTime>> repair(std::filesystem::path movie, StopWaits& waits);
    // Ends the take's events and its phase; gives the folder up unless late work still uses it.
    void endTake(bool releasesFolder = true);
    QCoro::Task<> discardBody(std::shared_ptr<RecordingSession> self);
    static QCoro::Task<> finaliseAfterBody(std::shared_ptr<RecordingSession> self, StopReason reason,
                                           std::shared_ptr<void> hold);
    static QCoro::Task<> restartScreenStream(std::shared_ptr<RecordingSession> self);

    const SessionFolder m_folder;
    const platform::EventChannel<RecordingEvent> m_events;
    const RecordingOptions m_options;
    const CapturedContent m_content;
    const CaptureQueues m_queues;
    const platform::Clock& m_hostClock;   // not owned; outlives the session
    const std::unique_ptr<ScreenCapturing> m_screen;
    const std::shared_ptr<RecordingMicrophone> m_microphone;   // null without a microphone
    const std::shared_ptr<RecordingCamera> m_camera;           // null without a camera
    const MovieRepair m_repairMovie;
    const int64_t m_firstFrameWaitNs;
    platform::Scheduler& m_stopScheduler;   // not owned; outlives the session
    const int64_t m_stopPartTimeLimitNs;
    SharedRecordingClock m_recordingClock;

    mutable std::mutex m_stateMutex;   // the state lock
    State m_state;                     // guarded by m_stateMutex

    platform::SerialQueue m_manifestQueue;
    // Shared with the work queued for them, so they outlive anything still waiting on their queue.
    const std::shared_ptr<VideoLane> m_screenLane;
    const std::shared_ptr<VideoLane> m_cameraLane;   // null without a camera
    const std::shared_ptr<AudioLane> m_audioLane;    // null without microphone and system audio
    BubbleTrackLogger m_bubbleLogger;
    EventLogger<bool, SpaceEvent> m_spaceLogger;
    EventLogger<NoiseIndicator, NoiseEvent> m_noiseLogger;
    std::unique_ptr<CaptureWatchdog> m_watchdog;
};

}  // namespace norvale
