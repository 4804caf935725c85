/*
 * Keeps one screen stream running for a take, replacing it when it fails in a way a new one may
 * cure. The public methods hop to the control queue, where Core owns the stream and its state; the
 * stream's callbacks hop there too, except frames and audio, which go straight to the output. Each
 * stream gets a generation number, so that late reports from a replaced one can be told apart and
 * dropped. A failure either starts a new stream or ends the take through the output's
 * screenCaptureStopped.
 */
#include "capture/ScreenCapture.h"

#include "platform/core/Continuation.h"
#include "platform/core/Logger.h"

namespace norvale {

using platform::logError;
using platform::logInfo;
using platform::logNotice;

namespace {

// A stream failing again this soon after a restart ends the take. With a restart at 100 s, a
// failure at 120 s gives up, while one at 130 s or later is repaired again.
constexpr int64_t kRecentRestartNs = 30 * platform::kNsPerSecond;
constexpr int64_t kFilterReapplyDelayNs = 500'000'000;

// The user-facing reason for a stream that ended with `error`, or none when a new stream may
// repair it.
std::optional<StopReason> stopReason(const ScreenCapture::StreamError& error, CaptureSource::Kind kind) {
    using Code = ScreenCapture::StreamError::Code;
    switch (error.code) {
    case Code::systemStopped:
        return StopReason::sourceUnavailable(QStringLiteral("The system stopped the screen capture."));
    case Code::userStopped:
        return StopReason::stoppedBySystem();
    case Code::sourceGone:
        return StopReason::sourceUnavailable(kind == CaptureSource::Kind::window
                                                 ? QStringLiteral("The window was closed.")
                                                 : QStringLiteral("The display was disconnected."));
    // No reason here leaves the decision to streamStopped, which restarts or gives up depending on
    // how recent the last restart was.
    case Code::other:
    case Code::userDeclined:
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Used for start and restart, where a caller awaits the result. Codes without a case of their own
// become failed, and only the description is carried over, not the domain or number.
ScreenCapturing::Error startError(const ScreenCapture::StreamError& error) {
    using Code = ScreenCapture::StreamError::Code;
    switch (error.code) {
    case Code::userDeclined: return {ScreenCapturing::Error::Code::userDeclined, error.description};
    case Code::sourceGone: return {ScreenCapturing::Error::Code::sourceUnavailable, error.description};
    default: return {ScreenCapturing::Error::Code::failed, error.description};
    }
}

// Shared so that queued work can hold it while it runs. The stream's callbacks hold it weakly,
// because the core owns the stream and a strong reference would form a cycle.
struct ScreenCapture::Core : std::enable_shared_from_this<ScreenCapture::Core> {
    Core(platform::ContentFilter f, uint32_t display, CaptureSource::Kind kind, CaptureQueues q, ScreenStreamSettings s,
         StreamFactory factory, const platform::Clock& c)
        : filter(std::move(f)), displayID(display), sourceKind(kind), queues(std::move(q)),
          makeStream(std::move(factory)), clock(c), settings(std::move(s)) {}

    const platform::ContentFilter filter;
    const uint32_t displayID;
    const CaptureSource::Kind sourceKind;
    const CaptureQueues queues;
    const StreamFactory makeStream;
    // Held by reference, so the clock must outlive the core.
    const platform::Clock& clock;

    // Everything below is confined to the control queue.
    ScreenStreamSettings settings;
    std::unique_ptr<Stream> stream;
    uint64_t streamGeneration = 0;     // identifies `stream` in reports from its threads
    // A replaced stream waits here until its stop completes. Meanwhile `stream` is empty, which
    // makes its late reports fail their checks.
    std::unique_ptr<Stream> retiredStream;
    std::weak_ptr<ScreenCaptureOutput> output;
    bool isStopped = false;
    // Set by restart and repair but not by the first start, so a first failure is never taken for
    // a repeated one.
    std::optional<int64_t> lastRestartNs;
    bool hasLoggedClock = false;
    bool observesDisplay = false;

    platform::SerialQueue& control() const { return *queues.control; }

    void startStream(Completion completion);
    void start(std::weak_ptr<ScreenCaptureOutput> newOutput, Completion completion);
    void stop(std::function<void()> completion);
    void restart(Completion completion);
    void retireAndStart(Completion completion);
    void reapplyFilter();
    void streamStopped(uint64_t generation, StreamError error, int64_t atNs);
    void repair();
    void updateDisplay(platform::Size bounds);
    void reportClock();
};

// Builds the callbacks, makes the stream and starts it. When the factory fails, the completion
// runs at once and `stream` is left as it was; otherwise it runs after startCapture has reported
// back.
void ScreenCapture::Core::startStream(Completion completion) {
    NORVALE_ASSERT_ON(control());
    const uint64_t generation = ++streamGeneration;
    std::weak_ptr<Core> weak = weak_from_this();
    StreamCallbacks callbacks;
    // Copied here because `output` belongs to the control queue, while frames and audio arrive on
    // other threads and are passed on without a hop.
    std::weak_ptr<ScreenCaptureOutput> out = output;
    callbacks.frame = [out](platform::SampleBuffer frame, std::optional<FrameStatus> status) {
        if (frame.pixelBuffer().isNull()) return;
        // A frame without a status is dropped as well as one with any status other than complete
        // or started.
        if (!status || (*status != FrameStatus::complete && *status != FrameStatus::started)) return;
        if (auto o = out.lock()) o->appendScreenFrame(frame);
    };
    callbacks.audio = [out](platform::SampleBuffer audio) {
        if (auto o = out.lock()) o->appendSystemAudio(audio);
    };
    callbacks.stopped = [weak, generation](StreamError error) {
        if (auto core = weak.lock()) {
            // The time is read before the hop, so that a busy control queue does not shift the
            // moment the stream is said to have ended.
            const int64_t at = core->clock.nowNs();
            core->control().async([core, generation, error, at] { core->streamStopped(generation, error, at); });
        }
    };
    callbacks.audioInterrupted = [weak, generation](int64_t atNs) {
        if (auto core = weak.lock()) {
            core->control().async([core, generation, atNs] {
                // Checked on the control queue rather than in the callback, since the stream may
                // be stopped or replaced while this work waits its turn.
                if (core->isStopped || !core->stream || generation != core->streamGeneration) return;
                if (auto o = core->output.lock()) o->systemAudioInterrupted(platform::MediaTime::fromNanoseconds(atNs));
            });
        }
    };
    callbacks.audioPlaying = [weak, generation](bool playing) {
        if (auto core = weak.lock()) {
            core->control().async([core, generation, playing] {
                if (core->isStopped || !core->stream || generation != core->streamGeneration) return;
                if (auto o = core->output.lock()) o->systemAudioPlaying(playing);
            });
        }
    };
    callbacks.displayChanged = [weak](platform::Size bounds) {
        // No generation goes along: the bounds describe the display and apply to whichever stream
        // is current.
        if (auto core = weak.lock()) core->control().async([core, bounds] { core->updateDisplay(bounds); });
    };

    // The configuration is made from the current settings, so a restarted stream starts with any
    // region that updateDisplay has clipped since.
    auto made = makeStream(filter, settings.makeConfiguration(), queues, std::move(callbacks));
    if (!made) {
        completion(made.error());
        return;
    }
    stream = std::move(*made);
    stream->startCapture([weak, generation, completion](std::optional<StreamError> error) {
        auto core = weak.lock();
        // With the core gone the completion is still called, or whoever awaits it would never
        // resume.
        if (!core) return completion(error);
        core->control().async([core, generation, completion, error] {
            if (error) {
                // The generation check keeps a late failure from destroying a newer stream. The
                // reset happens in queued work, not inside the stream's own callback.
                if (core->stream && core->streamGeneration == generation) core->stream.reset();
                completion(error);
                return;
            }
            core->reportClock();
            std::weak_ptr<Core> weakCore = core;
            // The delayed work holds the core weakly and compares generations, so it neither
            // prolongs the core's life nor touches a stream that came later.
            core->control().after(kFilterReapplyDelayNs, [weakCore, generation] {
                auto c = weakCore.lock();
                if (!c || !c->stream || c->streamGeneration != generation) return;
                c->stream->updateContentFilter(c->filter, [](std::optional<StreamError> e) {
                    if (e)
                        logError(lcCapture(), QStringLiteral("Couldn’t re-apply the content filter: %1").arg(e->description));
                });
            });
            completion(std::nullopt);
        });
    });
}

void ScreenCapture::Core::reportClock() {
    // Logged once per core, however many streams follow.
    if (hasLoggedClock || !stream) return;
    hasLoggedClock = true;
    // Frames and system audio are stamped on the host clock itself.
    logInfo(lcCapture(), QStringLiteral("Screen stream clock is the host clock: %1").arg(1));
}

// Clears isStopped, so a stopped core can be started again. Nothing is retired first, unlike in
// restart, so this expects no running stream.
void ScreenCapture::Core::start(std::weak_ptr<ScreenCaptureOutput> newOutput, Completion completion) {
    NORVALE_ASSERT_ON(control());
    output = std::move(newOutput);
    isStopped = false;
    observesDisplay = true;
    startStream(std::move(completion));
}

void ScreenCapture::Core::stop(std::function<void()> completion) {
    NORVALE_ASSERT_ON(control());
    // Set before the stream is asked to stop, so that an end it reports on the way down is not
    // treated as a failure and repaired.
    isStopped = true;
    observesDisplay = false;
    if (!stream) return completion();
    Stream* stopping = stream.get();
    auto core = shared_from_this();
    stopping->stopCapture([core, stopping, completion](std::optional<StreamError> error) {
        core->control().async([core, stopping, completion, error] {
            if (error)
                platform::logDebug(lcCapture(), QStringLiteral("Stopping the screen stream: %1").arg(error->description));
            // The pointer is compared because another stream may have taken its place before this
            // work runs.
            if (core->stream.get() == stopping) core->stream.reset();
            completion();
        });
    });
}

// Runs the old stream's stop to completion before starting the next, so the two do not capture
// side by side. With no stream, as after a failure, the new one starts immediately.
void ScreenCapture::Core::retireAndStart(Completion completion) {
    NORVALE_ASSERT_ON(control());
    if (!stream) return startStream(std::move(completion));
    retiredStream = std::move(stream);
    auto core = shared_from_this();
    retiredStream->stopCapture([core, completion](std::optional<StreamError>) {
        core->control().async([core, completion] {
            core->retiredStream.reset();
            // A stop may have arrived while the old stream was ending. Then no new stream is
            // started and the caller gets no error.
            if (core->isStopped) return completion(std::nullopt);
            core->startStream(completion);
        });
    });
}

void ScreenCapture::Core::restart(Completion completion) {
    NORVALE_ASSERT_ON(control());
    if (isStopped) return completion(std::nullopt);
    // A requested restart counts towards the recent-restart window too: a repairable failure
    // within 30 seconds of it ends the take.
    lastRestartNs = clock.nowNs();
    logNotice(lcCapture(), QStringLiteral("Restarting the screen stream"));
    retireAndStart(std::move(completion));
}

void ScreenCapture::Core::reapplyFilter() {
    NORVALE_ASSERT_ON(control());
    if (!stream) return;
    stream->updateContentFilter(filter, [](std::optional<StreamError> e) {
        if (e) logError(lcCapture(), QStringLiteral("Couldn’t re-apply the content filter: %1").arg(e->description));
    });
}

void ScreenCapture::Core::streamStopped(uint64_t generation, StreamError error, int64_t atNs) {
    NORVALE_ASSERT_ON(control());
    // A retired or replaced stream's end is not a failure of the take.
    if (isStopped || !stream || generation != streamGeneration) return;
    // Emptied before repair, so that retireAndStart goes straight to a new stream instead of
    // waiting for a dead one to stop.
    stream.reset();
    logError(lcCapture(), QStringLiteral("The screen stream stopped: %1 %2 %3")
                              .arg(error.domain).arg(error.number).arg(error.description));
    const bool recentRestart = lastRestartNs && atNs - *lastRestartNs < kRecentRestartNs;
    std::optional<StopReason> reason = stopReason(error, sourceKind);
    if (!reason) {
        if (!recentRestart) {
            // Told before the repair begins, so the output learns of the gap ahead of the new
            // stream's first frame.
            if (auto o = output.lock()) o->screenStreamInterrupted(platform::MediaTime::fromNanoseconds(atNs));
            repair();
            return;
        }
        // The error itself could be repaired, but the last restart did not hold long enough.
        reason = StopReason::failed(error.description);
    }
    if (auto o = output.lock()) o->screenCaptureStopped(*reason);
}

// Nobody awaits this restart, so a failed start is reported to the output as the end of the take.
// The time is recorded before the attempt, so it counts whatever its outcome.
void ScreenCapture::Core::repair() {
    NORVALE_ASSERT_ON(control());
    if (isStopped) return;
    lastRestartNs = clock.nowNs();
    logNotice(lcCapture(), QStringLiteral("Restarting the screen stream"));
    auto core = shared_from_this();
    retireAndStart([core](std::optional<StreamError> error) {
        if (!error) return;
        logError(lcCapture(), QStringLiteral("Couldn’t restart the screen stream: %1").arg(error->description));
        if (auto o = core->output.lock()) o->screenCaptureStopped(StopReason::failed(error->description));
    });
}

void ScreenCapture::Core::updateDisplay(platform::Size bounds) {
    NORVALE_ASSERT_ON(control());
    if (!observesDisplay || !stream || bounds.width <= 0 || bounds.height <= 0) return;
    ScreenStreamSettings changed = settings;
    if (changed.sourceRect) {
        const platform::Rect whole(0, 0, bounds.width, bounds.height);
        // On a 1920 by 1080 display, a region at x 1800 that is 400 wide is cut to 120. If the
        // display shrinks to 1280 wide, that region lies outside it and the whole display is
        // captured instead.
        const platform::Rect clipped = changed.sourceRect->intersected(whole);
        changed.sourceRect = clipped.isNull() || clipped.isEmpty() ? whole : clipped;
    }
    // Without a region nothing differs, so a plain display or window stream is not reconfigured
    // here.
    if (changed == settings) return;
    settings = changed;
    logInfo(lcCapture(), QStringLiteral("Display parameters changed; updating the screen stream"));
    stream->updateConfiguration(settings.makeConfiguration(), [](std::optional<StreamError> e) {
        if (e) logError(lcCapture(), QStringLiteral("Couldn’t update the screen stream: %1").arg(e->description));
    });
}

ScreenCapture::ScreenCapture(platform::ContentFilter filter, uint32_t displayID, CaptureSource::Kind sourceKind,
                             CaptureQueues queues, ScreenStreamSettings settings, StreamFactory factory,
                             const platform::Clock& clock)
    : d(std::make_shared<Core>(std::move(filter), displayID, sourceKind, std::move(queues), std::move(settings),
                               std::move(factory), clock)) {}

ScreenCapture::~ScreenCapture() {
    // Streams are torn down on the control queue, never on one of their own threads. Waiting
    // for it also means no queued work keeps the core alive afterwards, so the queues are never
    // released from one of their own threads.
    auto teardown = [core = d] {
        core->isStopped = true;
        core->observesDisplay = false;
        core->stream.reset();
        core->retiredStream.reset();
    };
    // A sync from the control queue onto itself would wait forever, so there the teardown runs
    // directly.
    if (d->control().isCurrent()) teardown();
    else d->control().sync(teardown);
}

QCoro::Task<ScreenCapturing::Result> ScreenCapture::start(std::weak_ptr<ScreenCaptureOutput> output) {
    // This copy lives in the coroutine's frame and keeps the core alive while it is suspended,
    // even if the ScreenCapture goes first.
    auto core = d;
    platform::Continuation<std::optional<StreamError>> done;
    core->control().async([core, output, done] {
        core->start(output, [done](std::optional<StreamError> error) { done.resume(std::move(error)); });
    });
    const std::optional<std::optional<StreamError>> error = co_await done;
    // The outer optional tells whether the continuation delivered a value, the inner one whether
    // that value is an error. Only an error in the inner one fails the call.
    if (error && *error) co_return platform::unexpected(startError(**error));
    co_return Result();
}

QCoro::Task<> ScreenCapture::stop() {
    auto core = d;
    platform::Continuation<bool> done;
    core->control().async([core, done] { core->stop([done] { done.resume(true); }); });
    co_await done;
}

QCoro::Task<ScreenCapturing::Result> ScreenCapture::restart() {
    auto core = d;
    platform::Continuation<std::optional<StreamError>> done;
    core->control().async([core, done] {
        core->restart([done](std::optional<StreamError> error) { done.resume(std::move(error)); });
    });
    const std::optional<std::optional<StreamError>> error = co_await done;
    if (error && *error) co_return platform::unexpected(startError(**error));
    co_return Result();
}

// Returns without waiting; a failure is logged and does not reach the caller.
void ScreenCapture::reapplyContentFilter() {
    auto core = d;
    core->control().async([core] { core->reapplyFilter(); });
}

// Reads the core's state without a hop, so it must be called on the control queue. The result
// includes changes made by updateDisplay, not just what the constructor was given.
ScreenStreamSettings ScreenCapture::currentSettings() const {
    NORVALE_ASSERT_ON(d->control());
    return d->settings;
}

}  // namespace norvale
