#include "recording/RecordingSession.h"

#include "library/ActiveRecordings.h"
#include "library/SessionFolderDeletion.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "recording/QueueWork.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <stop_token>

namespace norvale {

namespace {

constexpr double kBaseDrainTimeoutSeconds = 0.25;
constexpr double kMaxDrainTimeoutSeconds = 0.6;

QString reasonText(const StopReason& reason) { return QString::fromStdString(SessionManifest::stopReasonText(reason)); }

QString fileName(const std::filesystem::path& path) { return QString::fromStdString(path.filename().string()); }

// One time limit for the waits that begin together: once it has passed, their continuations
// end without an answer.
class TimeLimit {
public:
    TimeLimit(platform::Scheduler& scheduler, int64_t ns)
        : m_timer(scheduler.after(ns, [source = m_source]() mutable { source.request_stop(); })) {}
    ~TimeLimit() { m_timer.cancel(); }
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;
    std::stop_token token() const { return m_source.get_token(); }

private:
    std::stop_source m_source;
    platform::TimerHandle m_timer;
};

// Resumes `answer` once `task` has ended; `hold` lives as long as the task.
QCoro::Task<> answerWhenDone(QCoro::Task<> task, platform::Continuation<bool> answer, [[maybe_unused]] std::shared_ptr<void> hold) {
    co_await std::move(task);
    answer.resume(true);
}

}  // namespace

// Held by the work that the stop hands to the take's queues until that work has run. When the
// stop stopped waiting for a part, this keeps the session alive (its queues run the work, and
// its destructor would wait for them on whichever thread lets it go) and, when a file was left
// unfinished, the folder held, so that nothing in this process takes the take for an
// interrupted one while a part of it may still be writing. The last of that work to run lets
// both go.
struct RecordingSession::StopWork {
    std::shared_ptr<RecordingSession> session;   // set once the stop gave up on a part
    bool holdsFolder = false;
    std::vector<std::shared_ptr<void>> kept;     // what late work borrows from the GUI thread
    ~StopWork() {
        if (!session) return;
        if (holdsFolder) ActiveRecordings::remove(session->m_folder);
        platform::logNotice(lcCapture(), QStringLiteral("The parts of the stopped recording that were late have answered"));
    }
};

// The waits of one stop. Each part gets the time limit to answer; one that does not is logged,
// and the place where it runs (a queue, the screen stream) is not waited for again, since what
// comes after it there waits behind it.
struct RecordingSession::StopWaits {
    StopWaits(platform::Scheduler& s, int64_t limit, std::shared_ptr<StopWork> w)
        : scheduler(s), limitNs(limit), work(std::move(w)) {}

    platform::Scheduler& scheduler;
    const int64_t limitNs;
    const std::shared_ptr<StopWork> work;
    std::set<const void*> latePlaces;
    std::vector<QString> lateParts;   // in the order found
    std::vector<QString> lateFiles;   // those the take may lack

    bool waitsAt(const void* place) const { return !latePlaces.count(place); }
    bool wasLate() const { return !lateParts.empty(); }
    void noteLate(const void* place, const QString& part, bool isFile) {
        latePlaces.insert(place);
        if (std::find(lateParts.begin(), lateParts.end(), part) != lateParts.end()) return;
        lateParts.push_back(part);
        if (isFile) lateFiles.push_back(part);
        platform::logError(lcCapture(), QStringLiteral("%1 didn’t answer the stop within %2 s")
                                            .arg(part)
                                            .arg(platform::nsToSeconds(limitNs), 0, 'f', 0));
    }
};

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

QCoro::Task<std::optional<platform::MediaTime>> RecordingSession::repair(std::filesystem::path movie, StopWaits& waits) {
    const MovieRepair repairMovie = m_repairMovie;
    std::function<std::optional<platform::MediaTime>()> job = [repairMovie, movie] { return repairMovie(movie); };
    const TimeLimit limit(waits.scheduler, waits.limitNs);
    const auto repairing = runOn(*m_queues.control, std::move(job), limit.token(), waits.work);
    std::optional<std::optional<platform::MediaTime>> repaired;
    if (waits.waitsAt(m_queues.control.get())) repaired = co_await repairing;
    if (!repaired) {
        waits.noteLate(m_queues.control.get(), fileName(movie), true);
        co_return std::nullopt;
    }
    co_return *repaired;
}

QCoro::Task<Recording::StopResult> RecordingSession::finalise(std::optional<RecordingClock> clock,
                                                              platform::MediaTime stopTime, StopReason reason) {
    if (!clock) {
        platform::logInfo(lcCapture(), QStringLiteral("The recording stopped before it started"));
        const auto work = std::make_shared<StopWork>();
        StopWaits waits(m_stopScheduler, m_stopPartTimeLimitNs, work);
        co_await tearDown(true, &waits);
        if (waits.wasLate()) work->session = shared_from_this();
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
    const auto work = std::make_shared<StopWork>();
    StopWaits waits(m_stopScheduler, m_stopPartTimeLimitNs, work);
    const QString audioFile = fileName(m_folder.audioURL());

    // The stream stops while the microphone catches up to the stop time.
    {
        const TimeLimit limit(waits.scheduler, waits.limitNs);
        platform::Continuation<bool> drained(limit.token());
        if (m_audioLane) {
            m_audioLane->waitForMicrophone(mediaStop, drainTimeout, [drained, work] { drained.resume(true); });
        } else {
            drained.resume(true);
        }
        platform::Continuation<bool> streamStopped(limit.token());
        answerWhenDone(m_screen->stop(), streamStopped, work);
        if (!co_await streamStopped) waits.noteLate(m_screen.get(), QStringLiteral("The screen stream"), false);
        if (!co_await drained) waits.noteLate(m_queues.audio.get(), audioFile, true);
    }

    // The microphone's drain and the sink changes run on its processing queue while their
    // caller waits: do that waiting on the control queue, never on the GUI thread.
    const QString microphone = QStringLiteral("The microphone");
    if (m_microphone) {
        const auto device = m_microphone;
        co_await hop(*m_queues.control, [device] { device->drain(); }, &waits, microphone);
    }
    co_await hop(*m_queues.control, [this] { releaseDevices(); }, &waits, microphone);

    std::optional<VideoLane::Summary> screen;
    std::optional<VideoLane::Summary> camera;
    std::optional<AudioLane::Summary> audio;
    {
        // Each movie has its limit, all from now: the lanes finish side by side.
        const TimeLimit screenLimit(waits.scheduler, waits.limitNs);
        const TimeLimit cameraLimit(waits.scheduler, waits.limitNs);
        const TimeLimit audioLimit(waits.scheduler, waits.limitNs);
        platform::Continuation<VideoLane::Summary> screenDone(screenLimit.token());
        m_screenLane->finish(mediaStop, [screenDone, work](VideoLane::Summary s) { screenDone.resume(std::move(s)); });
        platform::Continuation<VideoLane::Summary> cameraDone(cameraLimit.token());
        if (m_cameraLane)
            m_cameraLane->finish(mediaStop, [cameraDone, work](VideoLane::Summary s) { cameraDone.resume(std::move(s)); });
        platform::Continuation<AudioLane::Summary> audioDone(audioLimit.token());
        if (m_audioLane) m_audioLane->finish(mediaStop, [audioDone, work](AudioLane::Summary s) { audioDone.resume(std::move(s)); });
        if (waits.waitsAt(m_queues.screen.get())) screen = co_await screenDone;
        if (!screen) waits.noteLate(m_queues.screen.get(), fileName(m_folder.screenURL()), true);
        if (m_cameraLane) {
            if (waits.waitsAt(m_queues.camera.get())) camera = co_await cameraDone;
            if (!camera) waits.noteLate(m_queues.camera.get(), fileName(m_folder.cameraURL()), true);
        }
        if (m_audioLane) {
            if (waits.waitsAt(m_queues.audio.get())) audio = co_await audioDone;
            if (!audio) waits.noteLate(m_queues.audio.get(), audioFile, true);
        }
    }

    co_await closeLogs(&waits);

    SessionManifest m = manifest();
    bool screenUsable = screen.has_value();
    if (screen && screen->failed) {
        const std::filesystem::path movie = m_folder.screenURL();
        screenUsable = (co_await repair(movie, waits)).has_value();
    }
    if (camera) {
        if (camera->framesWritten == 0) {
            platform::logNotice(lcCapture(), QStringLiteral("The camera sent no frames; the recording has no camera"));
            std::error_code ignored;
            std::filesystem::remove(m_folder.cameraURL(), ignored);
            m.hasCamera = false;
        } else if (camera->failed) {
            const std::filesystem::path movie = m_folder.cameraURL();
            if (!(co_await repair(movie, waits))) m.hasCamera = false;
        }
    }
    if (audio && audio->failed) {
        const std::filesystem::path movie = m_folder.audioURL();
        if (!(co_await repair(movie, waits))) {
            m.hasMicrophone = false;
            m.hasSystemAudio = false;
        }
    }

    std::map<std::string, int64_t> dropped;
    if (screen) dropped["screen"] = screen->dropped;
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
    std::vector<SessionManifest::Gap> gaps;
    if (screen) gaps = screen->gaps;
    if (camera) gaps.insert(gaps.end(), camera->gaps.begin(), camera->gaps.end());
    if (audio) gaps.insert(gaps.end(), audio->gaps.begin(), audio->gaps.end());
    std::stable_sort(gaps.begin(), gaps.end(), [](const SessionManifest::Gap& a, const SessionManifest::Gap& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.stream < b.stream;
    });
    m.gaps = gaps;
    m.droppedSamples = dropped;
    m.stopReason = SessionManifest::stopReasonText(reason);
    // A file the stop gave up on leaves the take to the recovery at the next launch.
    if (!screenUsable || !waits.lateFiles.empty()) m.status = SessionManifest::Status::recording;

    for (const SessionManifest::Gap& gap : m.gaps) {
        platform::logNotice(lcCapture(), QStringLiteral("Gap in %1 from %2 s to %3 s: %4")
                                             .arg(QString::fromStdString(gap.stream))
                                             .arg(gap.start, 0, 'f', 2)
                                             .arg(gap.end.value_or(gap.start), 0, 'f', 2)
                                             .arg(QString::fromStdString(gap.reason)));
    }

    const auto saved = co_await save(m, waits);
    // Late work keeps the session, and the folder while a file of it may still be writing.
    const bool keepsFolder = !waits.lateFiles.empty();
    if (waits.wasLate()) {
        work->session = shared_from_this();
        work->holdsFolder = keepsFolder;
    }
    if (!saved) {
        endTake(!keepsFolder);
        co_return platform::unexpected(RecordingError::couldNotSaveSession(saved.error()));
    }
    {
        std::lock_guard lock(m_stateMutex);
        m_state.manifest = m;
    }
    if (keepsFolder) {
        endTake(false);
        co_return platform::unexpected(RecordingError::couldNotCreateFile(waits.lateFiles.front()));
    }
    if (!screenUsable) {
        endTake();
        co_return platform::unexpected(RecordingError::screenNotSaved());
    }
    platform::logInfo(lcCapture(), QStringLiteral("Recording finalised: %1 s").arg(*m.duration, 0, 'f', 2));
    endTake();
    co_return m;
}

QCoro::Task<bool> RecordingSession::hop(platform::SerialQueue& queue, std::function<void()> job, StopWaits* waits, QString part) {
    if (!waits) {
        const auto done = runOn(queue, std::move(job));
        co_await done;
        co_return true;
    }
    const TimeLimit limit(waits->scheduler, waits->limitNs);
    const auto done = runOn(queue, std::move(job), limit.token(), waits->work);
    std::optional<bool> answered;
    if (waits->waitsAt(&queue)) answered = co_await done;
    if (!answered) waits->noteLate(&queue, part, false);
    co_return answered.has_value();
}

QCoro::Task<> RecordingSession::tearDown(bool deleteFolder, StopWaits* waits) {
    const auto self = shared_from_this();
    bool already = false;
    {
        std::lock_guard lock(m_stateMutex);
        already = std::exchange(m_state.isTornDown, true);
    }
    // As when attaching: the microphone's queue is waited for on the control queue.
    co_await hop(*m_queues.control, [this] { releaseDevices(); }, waits, QStringLiteral("The microphone"));
    if (already) {
        {
            std::lock_guard lock(m_stateMutex);
            m_state.phase = Phase::discarded;
        }
        m_events.finish();
        co_return;
    }
    m_watchdog->stop();
    if (waits) {
        const TimeLimit limit(waits->scheduler, waits->limitNs);
        platform::Continuation<bool> streamStopped(limit.token());
        answerWhenDone(m_screen->stop(), streamStopped, waits->work);
        if (!co_await streamStopped) waits->noteLate(m_screen.get(), QStringLiteral("The screen stream"), false);
    } else {
        co_await m_screen->stop();
    }
    for (const std::shared_ptr<VideoLane>& lane : {m_screenLane, m_cameraLane}) {
        if (!lane) continue;
        const QString part = lane == m_screenLane ? fileName(m_folder.screenURL()) : fileName(m_folder.cameraURL());
        co_await hop(lane->queue(), [lane] { lane->cancel(); }, waits, part);
    }
    if (m_audioLane) {
        const auto lane = m_audioLane;
        co_await hop(*m_queues.audio, [lane] { lane->cancel(); }, waits, fileName(m_folder.audioURL()));
    }
    co_await closeLogs(waits);
    if (deleteFolder) {
        const SessionFolder folder = m_folder;
        auto deleted = std::make_shared<platform::Expected<void, platform::FileError>>();
        // What the take wrote goes; anything else put in its folder meanwhile stays.
        const bool answered = co_await hop(
            *m_queues.control, [folder, deleted] { *deleted = cleanUpSessionFolder(folder, lcCapture()); }, waits,
            QStringLiteral("The session folder’s deletion"));
        if (answered && !*deleted) {
            platform::logError(lcCapture(), QStringLiteral("Couldn’t delete %1: %2")
                                                .arg(platform::privateArg(m_folder.url.filename().string()),
                                                     QString::fromStdString(platform::logDescription(deleted->error()))));
        }
    }
    ActiveRecordings::remove(m_folder);
    {
        std::lock_guard lock(m_stateMutex);
        m_state.phase = Phase::discarded;
    }
    m_events.finish();
}

QCoro::Task<platform::Expected<void, QString>> RecordingSession::save(SessionManifest manifest, StopWaits& waits) {
    const SessionFolder folder = m_folder;
    std::function<platform::Expected<void, QString>()> write = [folder, manifest]() -> platform::Expected<void, QString> {
        if (const auto written = manifest.write(folder); !written) {
            return platform::unexpected(QString::fromStdString(description(written.error())));
        }
        return {};
    };
    const TimeLimit limit(waits.scheduler, waits.limitNs);
    const auto writing = runOn(m_manifestQueue, std::move(write), limit.token(), waits.work);
    const auto written = co_await writing;
    if (written) co_return *written;
    const QString part = fileName(m_folder.manifestURL());
    waits.noteLate(&m_manifestQueue, part, true);
    co_return platform::unexpected(QStringLiteral("%1 wasn’t written within %2 s").arg(part).arg(platform::nsToSeconds(waits.limitNs), 0, 'f', 0));
}

QCoro::Task<> RecordingSession::closeLogs(StopWaits* waits) {
    const std::vector<std::shared_ptr<JSONLWriter>> writers{m_bubbleLogger.takeWriter(), m_spaceLogger.takeWriter(),
                                                            m_noiseLogger.takeWriter()};
    for (const std::shared_ptr<JSONLWriter>& writer : writers) {
        if (!writer) continue;
        // The queued job borrows the writer: the writer must never be released on its own queue,
        // so this coroutine holds it until the job has run, or hands it to the late work.
        JSONLWriter* const borrowed = writer.get();
        std::function<void()> close = [borrowed] { borrowed->close(); };
        if (!waits) {
            const auto closed = runOn(writer->queue(), std::move(close));
            co_await closed;
            continue;
        }
        const TimeLimit limit(waits->scheduler, waits->limitNs);
        const auto closed = runOn(writer->queue(), std::move(close), limit.token(), waits->work);
        const std::optional<bool> answered = co_await closed;
        if (!answered) {
            waits->work->kept.push_back(writer);
            waits->noteLate(&writer->queue(), fileName(writer->url()), true);
        }
    }
}

void RecordingSession::endTake(bool releasesFolder) {
    if (releasesFolder) ActiveRecordings::remove(m_folder);
    {
        std::lock_guard lock(m_stateMutex);
        if (m_state.phase == Phase::finalising) m_state.phase = Phase::finished;
    }
    m_events.finish();
}

}  // namespace norvale
