/*
 * Routes samples, interruptions and warnings of a running take to its lanes, loggers and event
 * stream. Screen frames and system audio arrive on their lane's own queue and are appended there;
 * work from elsewhere is queued to the lane, so each lane is touched in queue order. Queued jobs
 * hold the lane by shared pointer instead of the session. State shared between threads is changed
 * under m_stateMutex, which is released before an event is sent or a logger called.
 */
#include "recording/RecordingSession.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"

#include <algorithm>

namespace norvale {

void RecordingSession::appendScreenFrame(const platform::SampleBuffer& frame) {
    NORVALE_ASSERT_ON(*m_queues.screen);
    // Noted before the append, so a frame counts as a sign of life whatever the lane does with it.
    m_watchdog->noteFrame(static_cast<uint64_t>(m_hostClock.nowNs()));
    const bool resumed = m_screenLane->append(frame);
    if (resumed) resolve(RecorderWarning::streamInterrupted());
    if (!m_audioLane) return;
    const auto& sources = m_audioLane->sources();
    const bool hasSystemAudio = std::find(sources.begin(), sources.end(), AudioLane::Source::systemAudio) != sources.end();
    // Ordinary frames matter to the audio lane only when it records system audio; a frame that
    // ends an interruption is always passed on.
    if (!resumed && !hasSystemAudio) return;
    const auto lane = m_audioLane;
    const platform::MediaTime t = frame.presentationTime();
    m_queues.audio->async([lane, t, resumed] {
        if (resumed) lane->endSystemAudioInterruption(t);
        lane->notePictureTime(t);
    });
}

void RecordingSession::appendSystemAudio(const platform::SampleBuffer& audio) {
    NORVALE_ASSERT_ON(*m_queues.audio);
    if (m_audioLane) m_audioLane->append(audio, AudioLane::Source::systemAudio);
}

// Both lanes get the same host time, so their interruptions begin together. The first frame for
// which the screen lane's append returns true ends them and resolves the warning.
void RecordingSession::screenStreamInterrupted(platform::MediaTime hostTime) {
    static const std::string kReason = "screen capture restarted";
    {
        const auto lane = m_screenLane;
        m_queues.screen->async([lane, hostTime] { lane->beginInterruption(hostTime, kReason); });
    }
    if (m_audioLane) {
        const auto lane = m_audioLane;
        m_queues.audio->async([lane, hostTime] { lane->noteSystemAudioInterruption(hostTime, kReason); });
    }
    raise(RecorderWarning::streamInterrupted());
}

void RecordingSession::systemAudioInterrupted(platform::MediaTime hostTime) {
    if (!m_audioLane) return;
    const auto lane = m_audioLane;
    m_queues.audio->async([lane, hostTime] { lane->noteSystemAudioLoss(hostTime); });
}

void RecordingSession::systemAudioPlaying(bool playing) {
    if (!m_audioLane) return;
    const auto lane = m_audioLane;
    m_queues.audio->async([lane, playing] { lane->noteSystemAudioPlaying(playing); });
}

// Only posts to the main thread, so the caller never waits for a stop that itself waits for the
// stream to end.
void RecordingSession::screenCaptureStopped(const StopReason& reason) { finaliseAfter(reason); }

void RecordingSession::appendAudio(const platform::SampleBuffer& buffer, bool raw) {
    if (!m_audioLane) return;
    const auto lane = m_audioLane;
    // Chosen now, not when the job runs: buffers already queued keep their source if the
    // microphone switches between raw and processed.
    const AudioLane::Source source = raw ? AudioLane::Source::rawMicrophone : AudioLane::Source::processedMicrophone;
    m_queues.audio->async([lane, buffer, source] { lane->append(buffer, source); });
}

void RecordingSession::logNoise(const NoiseIndicator& state, platform::MediaTime hostTime) {
    m_noiseLogger.log(state, hostTime);
}

bool RecordingSession::appendCameraFrame(const platform::SampleBuffer& frame) {
    if (!m_cameraLane) return false;
    if (m_queues.camera->isCurrent()) return m_cameraLane->append(frame);
    // The live camera hands frames over on its own queue: queue the work on the lane's and
    // return at once, as the microphone's path does.
    const auto lane = m_cameraLane;
    m_queues.camera->async([lane, frame] { lane->append(frame); });
    // Here false means only that the result isn't known yet, not that the frame was refused.
    return false;
}

void RecordingSession::setOnRecordedSpace(bool onSpace) {
    // Taken before the lock, so waiting for it can't shift the logged time.
    const platform::MediaTime t = now();
    {
        std::lock_guard lock(m_stateMutex);
        m_state.isOnRecordedSpace = onSpace;
    }
    m_spaceLogger.log(onSpace, t);
}

void RecordingSession::recordBubble(const BubbleSnapshot& snapshot) {
    platform::Rect current;
    {
        std::lock_guard lock(m_stateMutex);
        current = m_state.screenRect;
    }
    // The screen may have changed size since m_content was set, so the snapshot is converted from
    // the present size to that one before it is logged.
    const BubbleSnapshot converted = snapshot.converted(current.size, m_content.screenRect.size);
    m_bubbleLogger.record(converted, now());
}

void RecordingSession::updateScreenRect(const platform::Rect& rect) {
    std::lock_guard lock(m_stateMutex);
    m_state.screenRect = rect;
}

void RecordingSession::reapplyContentFilter() { m_screen->reapplyContentFilter(); }

void RecordingSession::raise(const RecorderWarning& warning) {
    {
        std::lock_guard lock(m_stateMutex);
        // A warning already active is neither logged nor sent again: two interruptions before the
        // next frame give one event.
        if (!m_state.warnings.insert(warning).second) return;
    }
    platform::logNotice(lcCapture(), QStringLiteral("Warning: %1").arg(warning.message()));
    m_events.send(RecordingEvent::warning(warning));
}

void RecordingSession::resolve(const RecorderWarning& warning) {
    {
        std::lock_guard lock(m_stateMutex);
        // Does nothing unless the warning is active, so a frame and the watchdog may both resolve
        // it and one event goes out.
        if (m_state.warnings.erase(warning) == 0) return;
    }
    m_events.send(RecordingEvent::warningResolved(warning));
}

void RecordingSession::handleWatchdogAction(const WatchdogPolicy::Action& action) {
    using Kind = WatchdogPolicy::Action::Kind;
    switch (action.kind) {
    case Kind::warn: raise(action.warning); break;
    case Kind::resolve: resolve(action.warning); break;
    // The sleep hold travels with the stop and is let go once that has ended.
    case Kind::stop: finaliseAfter(action.reason, action.sleepHold); break;
    case Kind::restartStream: {
        platform::logError(lcCapture(),
                           QStringLiteral("No screen frames while the pointer moved over the content; restarting the stream"));
        const auto lane = m_screenLane;
        m_queues.screen->async([lane] { lane->beginInterruption(std::nullopt, "no screen frames"); });
        // Weak, so a waiting restart doesn't prolong the session's life; if it has gone by then,
        // nothing is restarted.
        const std::weak_ptr<RecordingSession> weak = weak_from_this();
        platform::postToMainThread([weak] {
            if (auto s = weak.lock()) restartScreenStream(std::move(s));
        });
        break;
    }
    }
}

// Takes the session by value so that the coroutine's frame keeps it alive across the wait. A
// failed restart ends the take, or joins a stop already under way.
QCoro::Task<> RecordingSession::restartScreenStream(std::shared_ptr<RecordingSession> self) {
    const ScreenCapturing::Result restarted = co_await self->m_screen->restart();
    if (!restarted) self->finaliseAfter(StopReason::failed(restarted.error().description));
}

}  // namespace norvale
