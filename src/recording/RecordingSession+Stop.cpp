#include "recording/RecordingSession.h"

#include "library/ActiveRecordings.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "recording/QueueWork.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace norvale {

namespace {

constexpr double kBaseDrainTimeoutSeconds = 0.25;
constexpr double kMaxDrainTimeoutSeconds = 0.6;

QString reasonText(const StopReason& reason) { return QString::fromStdString(SessionManifest::stopReasonText(reason)); }

}  // namespace

QCoro::Task<Recording::StopResult> RecordingSession::stop(StopReason reason, bool notify) {
    const auto self = shared_from_this();
    std::shared_ptr<SharedOutcome<StopResult>> outcome;
    bool created = false;
    std::optional<RecordingClock> clock;
    platform::MediaTime stopTime;
    {
        std::lock_guard lock(m_stateMutex);
        if (m_state.finalisation) {
            outcome = m_state.finalisation;
        } else {
            stopTime = now();
            switch (m_state.phase) {
            case Phase::recording:
                clock = m_recordingClock.current();
                if (!clock) clock = RecordingClock(m_state.anchor);
                [[fallthrough]];
            case Phase::prepared:
                m_state.phase = Phase::finalising;
                outcome = m_state.finalisation = std::make_shared<SharedOutcome<StopResult>>();
                created = true;
                break;
            case Phase::preparing: m_state.phase = Phase::discarded; break;
            case Phase::idle:
            case Phase::finalising:
            case Phase::finished:
            case Phase::discarded: break;
            }
        }
    }
    if (!outcome) co_return platform::unexpected(RecordingError::notStarted());
    if (created) {
        // Announced first: a finalisation whose waits all end at once finishes the events
        // before it returns here, and a later announcement would be dropped.
        if (notify) m_events.send(RecordingEvent::stopped(reason));
        // The task starts only after the state lock is released: it runs until its first wait.
        runFinalisation(self, outcome, clock, stopTime, reason);
    }
    const auto finished = outcome->waiter();
    co_return *co_await finished;
}

QCoro::Task<> RecordingSession::runFinalisation(std::shared_ptr<RecordingSession> self,
                                                std::shared_ptr<SharedOutcome<StopResult>> outcome,
                                                std::optional<RecordingClock> clock, platform::MediaTime stopTime,
                                                StopReason reason) {
    outcome->set(co_await self->finalise(std::move(clock), stopTime, std::move(reason)));
}

void RecordingSession::finaliseAfter(StopReason reason, std::shared_ptr<void> hold) {
    const std::weak_ptr<RecordingSession> weak = weak_from_this();
    platform::postToMainThread([weak, reason, hold = std::move(hold)]() mutable {
        if (auto s = weak.lock()) finaliseAfterBody(std::move(s), reason, std::move(hold));
    });
}

// `hold` lives in the frame until the stop, or the finalisation already under way, has ended.
QCoro::Task<> RecordingSession::finaliseAfterBody(std::shared_ptr<RecordingSession> self, StopReason reason,
                                                  std::shared_ptr<void> hold) {
    const StopReason requested = reason;
    const StopResult result = co_await self->stop(requested, true);
    hold.reset();
    if (!result) {
        platform::logError(lcCapture(), QStringLiteral("Couldn’t finalise after %1: %2")
                                            .arg(reasonText(reason), description(result.error())));
    }
}

QCoro::Task<std::optional<platform::MediaTime>> RecordingSession::repair(std::filesystem::path movie) {
    const MovieRepair repairMovie = m_repairMovie;
    std::function<std::optional<platform::MediaTime>()> job = [repairMovie, movie] { return repairMovie(movie); };
    const auto repairing = runOn(*m_queues.control, std::move(job));
    co_return *co_await repairing;
}

QCoro::Task<Recording::StopResult> RecordingSession::finalise(std::optional<RecordingClock> clock,
                                                              platform::MediaTime stopTime, StopReason reason) {
    if (!clock) {
        platform::logInfo(lcCapture(), QStringLiteral("The recording stopped before it started"));
        co_await tearDown(true);
        co_return platform::unexpected(RecordingError::notStarted());
    }
    platform::logInfo(lcCapture(), QStringLiteral("Finalising the recording: %1").arg(reasonText(reason)));
    const platform::MediaTime mediaStop = clock->recordingTime(stopTime);
    m_watchdog->stop();
    {
        const auto lane = m_screenLane;
        m_queues.screen->async([lane, mediaStop] { lane->stop(mediaStop); });
    }
    if (m_cameraLane) {
        const auto lane = m_cameraLane;
        m_queues.camera->async([lane, mediaStop] { lane->stop(mediaStop); });
    }

    double drainTimeout = kBaseDrainTimeoutSeconds;
    std::optional<platform::MediaTime> latency;
    if (m_microphone) {
        latency = m_microphone->latency();
        const double seconds = latency->isNumeric() ? latency->seconds() : NAN;
        if (std::isfinite(seconds) && seconds > 0) drainTimeout = std::min(kBaseDrainTimeoutSeconds + seconds, kMaxDrainTimeoutSeconds);
    }
    // The stream stops while the microphone catches up to the stop time.
    platform::Continuation<bool> drained;
    if (m_audioLane) {
        m_audioLane->waitForMicrophone(mediaStop, drainTimeout, [drained] { drained.resume(true); });
    } else {
        drained.resume(true);
    }
    co_await m_screen->stop();
    co_await drained;

    // The microphone's drain and the sink changes run on its processing queue while their
    // caller waits: do that waiting on the control queue, never on the GUI thread.
    if (m_microphone) {
        const auto microphone = m_microphone;
        std::function<void()> drain = [microphone] { microphone->drain(); };
        const auto draining = runOn(*m_queues.control, std::move(drain));
        co_await draining;
    }
    {
        std::function<void()> release = [this] {
            std::lock_guard lock(m_stateMutex);
            releaseDevices();
        };
        const auto releasing = runOn(*m_queues.control, std::move(release));
        co_await releasing;
    }

    platform::Continuation<VideoLane::Summary> screenDone;
    m_screenLane->finish(mediaStop, [screenDone](VideoLane::Summary s) { screenDone.resume(std::move(s)); });
    platform::Continuation<VideoLane::Summary> cameraDone;
    if (m_cameraLane) m_cameraLane->finish(mediaStop, [cameraDone](VideoLane::Summary s) { cameraDone.resume(std::move(s)); });
    platform::Continuation<AudioLane::Summary> audioDone;
    if (m_audioLane) m_audioLane->finish(mediaStop, [audioDone](AudioLane::Summary s) { audioDone.resume(std::move(s)); });
    const VideoLane::Summary screen = *co_await screenDone;
    std::optional<VideoLane::Summary> camera;
    if (m_cameraLane) camera = co_await cameraDone;
    std::optional<AudioLane::Summary> audio;
    if (m_audioLane) audio = co_await audioDone;

    co_await closeLogs();

    SessionManifest m = manifest();
    bool screenUsable = true;
    if (screen.failed) {
        const std::filesystem::path movie = m_folder.screenURL();
        screenUsable = (co_await repair(movie)).has_value();
    }
    if (camera) {
        if (camera->framesWritten == 0) {
            platform::logNotice(lcCapture(), QStringLiteral("The camera sent no frames; the recording has no camera"));
            std::error_code ignored;
            std::filesystem::remove(m_folder.cameraURL(), ignored);
            m.hasCamera = false;
        } else if (camera->failed) {
            const std::filesystem::path movie = m_folder.cameraURL();
            if (!(co_await repair(movie))) m.hasCamera = false;
        }
    }
    if (audio && audio->failed) {
        const std::filesystem::path movie = m_folder.audioURL();
        if (!(co_await repair(movie))) {
            m.hasMicrophone = false;
            m.hasSystemAudio = false;
        }
    }

    std::map<std::string, int64_t> dropped;
    dropped["screen"] = screen.dropped;
    if (camera) dropped["camera"] = camera->dropped;
    if (audio) {
        for (const auto& [track, count] : audio->dropped) dropped[track] = count;
    }
    m.setPauses(clock->pauses);
    m.status = SessionManifest::Status::finalised;
    const double duration = (mediaStop - clock->anchor).seconds();
    m.duration = std::isfinite(duration) && duration > 0 ? duration : 0;
    if (latency) {
        if (latency->isNumeric()) {
            m.isolationLatency = std::max(0.0, latency->seconds());
        } else {
            m.isolationLatency.reset();
        }
    }
    std::vector<SessionManifest::Gap> gaps = screen.gaps;
    if (camera) gaps.insert(gaps.end(), camera->gaps.begin(), camera->gaps.end());
    if (audio) gaps.insert(gaps.end(), audio->gaps.begin(), audio->gaps.end());
    std::stable_sort(gaps.begin(), gaps.end(), [](const SessionManifest::Gap& a, const SessionManifest::Gap& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.stream < b.stream;
    });
    m.gaps = gaps;
    m.droppedSamples = dropped;
    m.stopReason = SessionManifest::stopReasonText(reason);
    if (!screenUsable) m.status = SessionManifest::Status::recording;

    for (const SessionManifest::Gap& gap : m.gaps) {
        platform::logNotice(lcCapture(), QStringLiteral("Gap in %1 from %2 s to %3 s: %4")
                                             .arg(QString::fromStdString(gap.stream))
                                             .arg(gap.start, 0, 'f', 2)
                                             .arg(gap.end.value_or(gap.start), 0, 'f', 2)
                                             .arg(QString::fromStdString(gap.reason)));
    }

    const auto saved = co_await save(m);
    if (!saved) {
        endTake();
        co_return platform::unexpected(RecordingError::couldNotSaveSession(saved.error()));
    }
    {
        std::lock_guard lock(m_stateMutex);
        m_state.manifest = m;
    }
    if (!screenUsable) {
        endTake();
        co_return platform::unexpected(RecordingError::screenNotSaved());
    }
    platform::logInfo(lcCapture(), QStringLiteral("Recording finalised: %1 s").arg(*m.duration, 0, 'f', 2));
    endTake();
    co_return m;
}

QCoro::Task<platform::Expected<void, QString>> RecordingSession::save(SessionManifest manifest) {
    const SessionFolder folder = m_folder;
    std::function<platform::Expected<void, QString>()> write = [folder, manifest]() -> platform::Expected<void, QString> {
        if (const auto written = manifest.write(folder); !written) {
            return platform::unexpected(QString::fromStdString(description(written.error())));
        }
        return {};
    };
    const auto writing = runOn(m_manifestQueue, std::move(write));
    co_return *co_await writing;
}

void RecordingSession::endTake() {
    ActiveRecordings::remove(m_folder);
    {
        std::lock_guard lock(m_stateMutex);
        if (m_state.phase == Phase::finalising) m_state.phase = Phase::finished;
    }
    m_events.finish();
}

}  // namespace norvale
