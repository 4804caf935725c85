/*
 * Takes one recording from construction through preparation, start, pauses and discard.
 * Preparation writes a first manifest, opens the lanes and logs, starts the screen stream and the
 * watchdog, waits for a screen frame and only then attaches the microphone and camera. Starting
 * fixes one host time and hands that same value to the clock, the lanes and the logs. The phase,
 * read and changed under the state lock, decides which call may act: preparing needs idle,
 * starting needs prepared, pausing and resuming need recording. A discard during preparation only
 * changes the phase, and the preparation then finds it and tears the take down itself.
 */
#include "recording/RecordingSession.h"

#include "library/ActiveRecordings.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/media/MovieRewriter.h"
#include "recording/QueueWork.h"
#include "recording/WriterSettings.h"

#include <cmath>

namespace norvale {

namespace {

// Describes the take as it stands before its first frame. The two device flags tell what the
// session really holds, not what was asked for: with a microphone requested but none supplied, the
// manifest says there is none.
SessionManifest makeManifest(const RecordingRequest& request, const CapturedContent& content, bool hasMicrophone,
                             bool hasCamera, std::chrono::system_clock::time_point createdAt) {
    SessionManifest m;
    m.version = SessionManifest::kCurrentVersion;
    // Fractions are cut off, not rounded: a take made at 12:00:05.9 is stored as 12:00:05.
    m.createdAt = std::chrono::floor<std::chrono::seconds>(createdAt);
    m.status = SessionManifest::Status::recording;
    // The pixel size goes through evenSize() because openWriters() sizes the screen movie the same
    // way. Changing one without the other would make the manifest disagree with the movie. The
    // point size and scale are stored as captured.
    m.source = SessionManifest::Source{
        content.source, content.title.toStdString(),
        platform::Size{static_cast<double>(RecordingSession::evenSize(content.pixelSize.width)),
                       static_cast<double>(RecordingSession::evenSize(content.pixelSize.height))},
        content.pointSize, content.scale};
    // A name in the request is ignored when the device itself is absent, so the manifest does not
    // name a device that recorded nothing.
    if (hasCamera && request.cameraName) m.devices.camera = request.cameraName->toStdString();
    if (hasMicrophone && request.microphoneName) m.devices.microphone = request.microphoneName->toStdString();
    m.devices.systemAudio = request.options.systemAudio;
    m.bubbleStyle = request.options.bubbleStyle;
    m.hasCamera = hasCamera;
    m.hasMicrophone = hasMicrophone;
    m.hasSystemAudio = request.options.systemAudio;
    return m;
}

}  // namespace

// The finite check has to be there as well as the limit, since NaN compares false with everything
// and would pass the second test alone. NaN, infinity and -2e9 all give 2, while exactly 1e9 is
// still passed on. The limit also keeps the callers' casts to int in range.
int64_t RecordingSession::evenSize(double length) {
    // Sizes that are not finite or do not fit come out as the smallest picture rather than as
    // undefined conversions.
    if (!std::isfinite(length) || std::fabs(length) > 1e9) return 2;
    return VideoLane::outputDimension(length);
}

// The constructor is private, so std::make_shared cannot reach it. A session must be owned by a
// shared pointer, because preparing, discarding and attaching devices call shared_from_this().
std::shared_ptr<RecordingSession> RecordingSession::make(RecordingRequest request, Environment environment) {
    return std::shared_ptr<RecordingSession>(new RecordingSession(std::move(request), std::move(environment)));
}

// Members are initialised in the order the header declares them, and later ones use earlier ones:
// the screen capture needs the queues, and the lanes and logs need the folder and the clock.
// Moving a field in the header can therefore make another read something not yet built. The host
// clock pointer must not be null. A device is kept only when its option is on, and the audio lane
// exists when there is a microphone or system audio.
RecordingSession::RecordingSession(RecordingRequest request, Environment environment)
    : m_folder(request.folder),
      m_options(request.options),
      m_content(CapturedContent::from(request.source)),
      m_queues(CaptureQueues::make()),
      m_hostClock(*environment.hostClock),
      m_screen(environment.makeScreenCapture(request.source, request.options, m_queues)),
      m_microphone(request.options.recordsMicrophone ? request.microphone : nullptr),
      m_camera(request.options.recordsCamera ? request.camera : nullptr),
      m_repairMovie(environment.repairMovie ? environment.repairMovie
                                            : MovieRepair([](const std::filesystem::path& p) { return platform::rewriteMovie(p.string()); })),
      m_firstFrameWaitNs(environment.firstFrameWaitNs),
      m_stopScheduler(environment.stopScheduler ? *environment.stopScheduler : platform::MainThreadScheduler::shared()),
      m_stopPartTimeLimitNs(environment.stopPartTimeLimitNs),
      m_recordingClock(m_hostClock),
      m_manifestQueue(std::string(platform::kBundleIdentifier) + ".capture.manifest"),
      m_screenLane(VideoLane::screen(m_folder.screenURL().string(), *m_queues.screen, m_recordingClock)),
      m_cameraLane(m_camera ? std::shared_ptr<VideoLane>(VideoLane::camera(m_folder.cameraURL().string(), *m_queues.camera,
                                                                            m_recordingClock))
                            : nullptr),
      m_audioLane(m_microphone || m_options.systemAudio
                      ? std::make_shared<AudioLane>(m_folder.audioURL().string(), *m_queues.audio, m_recordingClock,
                                                    m_microphone != nullptr, m_options.systemAudio)
                      : nullptr),
      m_bubbleLogger(m_folder.bubbleTrackURL(), m_options.bubbleStyle, m_recordingClock),
      m_spaceLogger(m_folder.spacesURL(), m_recordingClock, [](const bool& on, double t) { return SpaceEvent{t, on}; }),
      m_noiseLogger(m_folder.noiseURL(), m_recordingClock,
                    [](const NoiseIndicator& state, double t) { return NoiseEvent{t, state}; }) {
    const std::chrono::system_clock::time_point createdAt = environment.wallClock();
    m_state.manifest = makeManifest(request, m_content, m_microphone != nullptr, m_camera != nullptr, createdAt);
    m_state.screenRect = m_content.screenRect;
    platform::Scheduler& scheduler = environment.watchdogScheduler ? *environment.watchdogScheduler : *m_queues.control;
    m_watchdog = std::make_unique<CaptureWatchdog>(
        *m_queues.control, environment.watchdog ? *environment.watchdog : CaptureWatchdog::Environment::live(), scheduler);
}

RecordingSession::~RecordingSession() {
    // The watchdog was given the control queue to work on. It ends before the drain below, where
    // leaving it to member destruction would let it live on after the drain.
    m_watchdog.reset();
    // Work already handed to the lanes may still use the shared clock: let it run first.
    for (const auto& queue : {m_queues.screen, m_queues.audio, m_queues.camera, m_queues.control}) {
        // The last reference may be dropped on one of these queues, for example by a callback that
        // had locked its weak pointer. Draining from there would make the queue wait for itself.
        if (!queue->isCurrent()) queue->drain();
    }
}

RecordingSession::Phase RecordingSession::phase() const {
    std::lock_guard lock(m_stateMutex);
    return m_state.phase;
}

// Returns a copy taken under the lock, so the caller's manifest does not change while a pause or a
// start edits the original.
SessionManifest RecordingSession::manifest() const {
    std::lock_guard lock(m_stateMutex);
    return m_state.manifest;
}

bool RecordingSession::holdsDevices() const {
    std::lock_guard lock(m_stateMutex);
    return m_state.holdsDevices;
}

// MARK: preparation

QCoro::Task<Recording::PrepareResult> RecordingSession::prepare() { return prepareBody(shared_from_this()); }

// The `self` parameter lives in the coroutine's frame and keeps the session alive across every
// suspension, even if the caller lets go of it. Each failure tears down before it is returned, so
// the caller has nothing to clean up.
QCoro::Task<Recording::PrepareResult> RecordingSession::prepareBody(std::shared_ptr<RecordingSession> self) {
    {
        // Test and change happen under one hold of the lock, so only one of two calls gets past
        // idle. The scope ends before the first co_await, as a mutex must not stay locked across a
        // suspension.
        std::lock_guard lock(m_stateMutex);
        if (m_state.phase != Phase::idle) co_return platform::unexpected(PrepareError(RecordingError::alreadyPrepared()));
        m_state.phase = Phase::preparing;
    }
    // Listed before openWriters() writes a manifest with the status "recording", so the folder
    // already counts as active when that file appears.
    ActiveRecordings::insert(m_folder);

    // The lanes and logs are opened before the stream starts, because frames may arrive as soon as
    // it runs.
    const auto opened = co_await openWriters();
    if (!opened) {
        platform::logError(lcCapture(), QStringLiteral("Couldn’t prepare the recording: %1").arg(description(opened.error())));
        co_await tearDown(true);
        co_return platform::unexpected(PrepareError(opened.error()));
    }

    // The session owns the screen capture, so the capture gets a weak reference; a strong one
    // could keep both alive for good.
    const std::weak_ptr<ScreenCaptureOutput> output = self;
    const ScreenCapturing::Result started = co_await m_screen->start(output);
    if (!started) {
        const ScreenCapturing::Error& e = started.error();
        // A refusal by the user gets its own error, so the caller can tell a missing permission
        // from a stream that failed.
        const RecordingError error = e.code == ScreenCapturing::Error::Code::userDeclined
                                         ? RecordingError::screenRecordingNotAllowed()
                                         : RecordingError::captureFailed(e.description);
        platform::logError(lcCapture(), QStringLiteral("Couldn’t prepare the recording: %1").arg(description(error)));
        co_await tearDown(true);
        co_return platform::unexpected(PrepareError(error));
    }

    startWatchdog();
    // A stream just started, or a camera just attached, may take a while to deliver: without a
    // frame held the take would begin without its picture.
    const auto framesDeadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(m_firstFrameWaitNs);
    // Both frame waits share one deadline. With the default of 2 s, a screen frame that takes 1.5
    // s leaves the camera at most 0.5 s, not a fresh 2 s.
    co_await awaitFirstFrame(*m_screenLane, framesDeadline);
    // Attaching to the microphone waits for its processing queue: wait on the control queue,
    // never on the GUI thread.
    bool discarded = false;
    {
        // Capturing the bare pointer works because this coroutine holds `self` while it waits for
        // the job.
        std::function<bool()> mark = [this] {
            std::lock_guard lock(m_stateMutex);
            return markPrepared();
        };
        const auto marking = runOn(*m_queues.control, std::move(mark));
        // A job that yields no value counts as discarded, so a take whose devices may not be
        // attached is torn down instead of being reported as ready.
        discarded = (co_await marking).value_or(true);
    }
    // This discard came while the phase was still preparing, so discardBody() returned without
    // tearing anything down and the duty falls here.
    if (discarded) {
        co_await tearDown(true);
        co_return platform::unexpected(PrepareError(TaskCancelled{}));
    }
    // The camera delivers once attached. A discard meanwhile tears the prepared take down itself.
    if (m_cameraLane) {
        co_await awaitFirstFrame(*m_cameraLane, framesDeadline);
        if (phase() == Phase::discarded) co_return platform::unexpected(PrepareError(TaskCancelled{}));
    }
    platform::logInfo(lcCapture(), QStringLiteral("Recording prepared in %1")
                                       .arg(platform::privateArg(m_folder.url.filename().string())));
    co_return {};
}

// Opens everything in turn and returns at the first failure. What was opened by then stays open,
// and prepareBody() gives it back through tearDown().
QCoro::Task<platform::Expected<void, RecordingError>> RecordingSession::openWriters() {
    using Result = platform::Expected<void, RecordingError>;
    const SessionManifest first = manifest();
    const SessionFolder folder = m_folder;
    std::function<platform::Expected<void, SessionFileError>()> write = [first, folder] { return first.write(folder); };
    // The first write uses the same serial queue as saveManifest(), so later saves line up behind
    // it and an older manifest cannot overwrite a newer one.
    const auto writing = runOn(m_manifestQueue, std::move(write));
    const auto saved = co_await writing;
    if (!*saved) {
        co_return platform::unexpected(RecordingError::couldNotSaveSession(QString::fromStdString(description(saved->error()))));
    }

    const std::weak_ptr<RecordingSession> weak = weak_from_this();
    {
        const int width = static_cast<int>(evenSize(m_content.pixelSize.width));
        const int height = static_cast<int>(evenSize(m_content.pixelSize.height));
        platform::Continuation<Result> done;
        // The lane answers through a callback, and the continuation turns that answer into
        // something to await. The failure callback holds the session weakly, because the session
        // owns the lane.
        m_screenLane->open(
            WriterSettings::screen(width, height, static_cast<int>(m_options.frameRate)),
            [weak](const QString&) {
                // A failed screen movie stops the whole take, whereas the camera and audio lanes
                // below only raise a warning and the recording goes on.
                if (const auto s = weak.lock()) s->finaliseAfter(StopReason::failed(QStringLiteral("The screen recording couldn’t be written.")));
            },
            [done](Result r) { done.resume(std::move(r)); });
        const auto r = co_await done;
        if (!*r) co_return *r;
    }
    if (m_cameraLane) {
        // A camera that reports no active dimensions gets a 1920 by 1080 movie.
        const std::optional<RecordingCamera::Dimensions> dims = m_camera->activeDimensions();
        const int width = static_cast<int>(evenSize(dims ? dims->width : kDefaultCameraWidth));
        const int height = static_cast<int>(evenSize(dims ? dims->height : kDefaultCameraHeight));
        platform::Continuation<Result> done;
        m_cameraLane->open(
            WriterSettings::camera(width, height),
            [weak](const QString&) {
                if (const auto s = weak.lock()) s->raise(RecorderWarning::cameraNotRecording());
            },
            [done](Result r) { done.resume(std::move(r)); });
        const auto r = co_await done;
        if (!*r) co_return *r;
    }
    if (m_audioLane) {
        platform::Continuation<Result> done;
        m_audioLane->open(
            [weak](const QString&) {
                if (const auto s = weak.lock()) s->raise(RecorderWarning::audioNotRecording());
            },
            [done](Result r) { done.resume(std::move(r)); });
        const auto r = co_await done;
        if (!*r) co_return *r;
    }
    if (!m_bubbleLogger.open()) co_return platform::unexpected(RecordingError::couldNotCreateFile(QStringLiteral("bubble.jsonl")));
    if (!m_spaceLogger.open()) co_return platform::unexpected(RecordingError::couldNotCreateFile(QStringLiteral("spaces.jsonl")));
    if (!m_noiseLogger.open()) co_return platform::unexpected(RecordingError::couldNotCreateFile(QStringLiteral("noise.jsonl")));
    co_return Result{};
}

// The frame and a timer on the control queue both resume one continuation, with true for the frame
// and false for the timer. Running out of time is not an error: it is logged and preparation
// carries on without the picture.
QCoro::Task<> RecordingSession::awaitFirstFrame(VideoLane& lane, std::chrono::steady_clock::time_point deadline) {
    const int64_t waitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now()).count();
    // When the screen has used up the shared deadline, the camera is not waited for at all and no
    // notice is logged.
    if (waitNs <= 0) co_return;
    platform::Continuation<bool> held;
    lane.whenFrameHeld([held] { held.resume(true); });
    m_queues.control->after(waitNs, [held] { held.resume(false); });
    const std::optional<bool> arrived = co_await held;
    if (!arrived.value_or(false)) {
        platform::logNotice(lcCapture(), QStringLiteral("No %1 frame after %2 s of preparation")
                                             .arg(lane.stream())
                                             .arg(platform::nsToSeconds(m_firstFrameWaitNs), 0, 'f', 1));
    }
}

// The watchdog calls these readers from its own scheduler, so they take the state lock and hold
// the session weakly. Once the session is gone they answer with a null area and "on the recorded
// space".
void RecordingSession::startWatchdog() {
    const std::weak_ptr<RecordingSession> weak = weak_from_this();
    CaptureWatchdog::Configuration config;
    config.folder = m_folder.url;
    config.showsCursor = m_options.showsCursor;
    config.windowID = m_content.windowID;
    config.capturedArea = [weak] {
        const auto s = weak.lock();
        if (!s) return platform::Rect::null();
        std::lock_guard lock(s->m_stateMutex);
        return s->m_state.screenRect;
    };
    config.isOnRecordedSpace = [weak] {
        const auto s = weak.lock();
        if (!s) return true;
        std::lock_guard lock(s->m_stateMutex);
        return s->m_state.isOnRecordedSpace;
    };
    m_watchdog->start(std::move(config), [weak](const WatchdogPolicy::Action& action) {
        if (const auto s = weak.lock()) s->handleWatchdogAction(action);
    });
}

// The check and the change to prepared share one hold of the lock. A discard therefore comes
// either before, and no device is attached, or after, when it finds a prepared take and tears it
// down itself.
bool RecordingSession::markPrepared() {
    if (m_state.phase == Phase::discarded) return true;
    if (m_microphone) m_microphone->setSink(std::static_pointer_cast<AudioRecordingSink>(shared_from_this()));
    if (m_camera) m_camera->setSink(std::static_pointer_cast<CameraRecordingSink>(shared_from_this()));
    m_state.holdsDevices = true;
    m_state.phase = Phase::prepared;
    return false;
}

void RecordingSession::releaseDevices() {
    // Attaching and releasing share this serial queue, so they cannot overlap.
    NORVALE_ASSERT_ON(*m_queues.control);
    {
        std::lock_guard lock(m_stateMutex);
        // Reading and clearing the flag in one step makes a second call return here, before it
        // could remove a sink that another recording has set on the same device since.
        if (!std::exchange(m_state.holdsDevices, false)) return;
    }
    // Attaching runs on this queue too, so the devices are let go outside the state lock: a
    // microphone whose processing queue does not answer then holds up this queue, never the
    // GUI thread asking for the take's phase or manifest.
    if (m_microphone) m_microphone->setSink(nullptr);
    if (m_camera) m_camera->setSink(nullptr);
}

// Returns at once; the write happens later on the manifest queue, in the order of the calls. A
// failed write is only logged, so a caller that must know the outcome cannot use this method.
void RecordingSession::saveManifest(SessionManifest manifest) {
    const SessionFolder folder = m_folder;
    m_manifestQueue.async([folder, manifest = std::move(manifest)] {
        if (const auto written = manifest.write(folder); !written) {
            platform::logError(lcCapture(), QStringLiteral("Couldn’t save session.json: %1")
                                                .arg(QString::fromStdString(description(written.error()))));
        }
    });
}

// MARK: start, pause, resume

std::optional<platform::MediaTime> RecordingSession::start() {
    // Read before the lock is taken, so waiting for the lock does not move the start of the take.
    const platform::MediaTime t = now();
    {
        std::lock_guard lock(m_stateMutex);
        if (m_state.phase != Phase::prepared) {
            platform::logFault(lcCapture(), QStringLiteral("start() was called before the recording was prepared"));
            return std::nullopt;
        }
        m_state.phase = Phase::recording;
        m_state.anchor = t;
        m_state.manifest.anchorHostTime = SessionManifest::hostTicks(t);
        // The clock starts under the same lock that sets the phase, so a thread that sees the take
        // recording also finds the clock running.
        m_recordingClock.start(t);
    }
    {
        const auto lane = m_screenLane;
        // Each lane starts on its own queue, behind the work already waiting there. The job holds
        // the lane itself, not the session.
        m_queues.screen->async([lane, t] { lane->start(t); });
    }
    if (m_cameraLane) {
        const auto lane = m_cameraLane;
        m_queues.camera->async([lane, t] { lane->start(t); });
    }
    if (m_audioLane) {
        const auto lane = m_audioLane;
        m_queues.audio->async([lane, t] { lane->start(t); });
    }
    // The style the log starts with replaces the one copied from the options at construction, so
    // the manifest and the bubble log agree.
    const BubbleStyle style = m_bubbleLogger.start(t);
    m_spaceLogger.start(t);
    m_noiseLogger.start(t);
    SessionManifest copy;
    {
        std::lock_guard lock(m_stateMutex);
        m_state.manifest.bubbleStyle = style;
        copy = m_state.manifest;
    }
    // Saved once, after the style is in place, so the file receives the anchor and the style
    // together.
    saveManifest(std::move(copy));
    platform::logInfo(lcCapture(), QStringLiteral("Recording started"));
    return t;
}

// The phase stays recording during a pause; only the clock knows of it. Returns nothing when the
// take is not recording or the clock accepts no pause, and the manifest is then left alone.
std::optional<RecordingClock> RecordingSession::pause() {
    std::optional<RecordingClock> clock;
    {
        std::lock_guard lock(m_stateMutex);
        if (m_state.phase != Phase::recording) return std::nullopt;
        clock = m_recordingClock.pause();
        if (!clock) return std::nullopt;
        m_state.manifest.setPauses(clock->pauses);
        // Queued while the lock is still held, so the files are written in the order in which the
        // pauses changed.
        saveManifest(m_state.manifest);
    }
    // The pause just made is the last in the list, so the list is not empty here. A take started
    // at host time 100 s and first paused at 112.5 s logs 12.50 s.
    const double at = clock->elapsedSeconds(clock->pauses.back().start);
    platform::logInfo(lcCapture(), QStringLiteral("Recording paused at %1 s").arg(at, 0, 'f', 2));
    return clock;
}

// Mirrors pause(): the clock closes the pause and the updated list is saved under the lock. The
// lane and the logs follow once the lock is released.
std::optional<RecordingClock> RecordingSession::resume() {
    std::optional<RecordingClock> clock;
    {
        std::lock_guard lock(m_stateMutex);
        if (m_state.phase != Phase::recording) return std::nullopt;
        clock = m_recordingClock.resume();
        if (!clock) return std::nullopt;
        m_state.manifest.setPauses(clock->pauses);
        saveManifest(m_state.manifest);
    }
    {
        const auto lane = m_screenLane;
        m_queues.screen->async([lane] { lane->resume(); });
    }
    // One reading of the clock serves all three logs, so the changes they held are flushed against
    // the same set of pauses.
    const std::optional<RecordingClock> current = m_recordingClock.current();
    m_bubbleLogger.flushHeldChanges(current);
    m_spaceLogger.flushHeldChanges(current);
    m_noiseLogger.flushHeldChanges(current);
    platform::logInfo(lcCapture(), QStringLiteral("Recording resumed"));
    return clock;
}

// MARK: discard

QCoro::Task<> RecordingSession::discard() { return discardBody(shared_from_this()); }

// A second discard returns at once. Otherwise the phase found decides who cleans up: a running
// preparation does it itself, a stop under way is waited for first, and in the remaining cases the
// tear-down follows directly.
QCoro::Task<> RecordingSession::discardBody(std::shared_ptr<RecordingSession> self) {
    (void)self;   // keeps the session alive until the discard ends
    std::shared_ptr<SharedOutcome<StopResult>> finalisation;
    Phase previous;
    {
        std::lock_guard lock(m_stateMutex);
        previous = m_state.phase;
        if (previous == Phase::discarded) co_return;
        m_state.phase = Phase::discarded;
        // Copied under the lock and awaited outside it, since the stop needs the lock to finish
        // its work.
        finalisation = m_state.finalisation;
    }
    // A preparation still running finds the phase when it ends and tears down itself.
    if (previous == Phase::preparing) co_return;
    // Stays true for a take that was never stopped and also for one whose stop succeeded, so
    // discarding a finished take asks for its folder to be deleted too.
    bool deleteFolder = true;
    if (finalisation) {
        const auto finished = finalisation->waiter();
        const StopResult result = *co_await finished;
        // A take whose movie could not be saved, whose final manifest could not be written, or
        // whose stop gave up on a file, stays on disk marked as recording so that recovery can
        // find it: a discard after the stop must not delete what the finalisation kept.
        if (!result) {
            const auto code = result.error().code;
            deleteFolder = code != RecordingError::Code::screenNotSaved && code != RecordingError::Code::couldNotSaveSession &&
                           code != RecordingError::Code::couldNotCreateFile;
        }
    }
    co_await tearDown(deleteFolder);
    platform::logInfo(lcCapture(), QStringLiteral("Recording discarded"));
}

}  // namespace norvale
