// The stop of a take, wherever it falls: every stop ends, whether right after the start, in the
// middle of writing, in a pause, while the writers wait for quiet inputs or a lagging track, or
// with the take's queues held up at its moment. A part of the take that never answers ends the
// stop at its limit, named in the log, with the rest of the take finished and the GUI thread
// never held up; a take whose file was left unfinished stays "recording" and held until that
// part has answered, then recovers as any interrupted take does.
//
// EveryStopEndsWhereverItFalls runs one take per kind of moment; scripts/stop-stress.sh runs it
// with thousands (NORVALE_STOP_STRESS_TAKES, first seed NORVALE_STOP_STRESS_SEED,
// NORVALE_STOP_STRESS_LOG=1 for a line per take).

#include "recording/support/TakeFixture.h"

#include "library/ActiveRecordings.h"
#include "library/CrashRecovery.h"
#include "platform/core/Logger.h"
#include "platform/media/AssetWriterInput.h"
#include "platform/support/MovieProbe.h"

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <unistd.h>

using namespace norvale;
using namespace norvale::testing;

namespace {

// The stop's time limits in the order the stop sets them; one passes only when the test says.
class StopLimits final : public platform::Scheduler {
public:
    const platform::Clock& clock() const override { return m_clock; }
    platform::TimerHandle after(int64_t, std::function<void()> task) override {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(m_mutex);
        m_limits.push_back({std::move(task), cancelled});
        return platform::TimerHandle(cancelled);
    }
    platform::TimerHandle every(int64_t, std::function<void()>) override {
        ADD_FAILURE() << "the stop sets no repeating timer";
        return {};
    }
    // Whether limit `i` has been set and still runs.
    bool isRunning(size_t i) const {
        std::lock_guard lock(m_mutex);
        return i < m_limits.size() && !m_limits[i].cancelled->load();
    }
    void pass(size_t i) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            task = m_limits.at(i).task;
        }
        task();
    }

private:
    struct Limit {
        std::function<void()> task;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    platform::ManualClock m_clock;
    mutable std::mutex m_mutex;
    std::vector<Limit> m_limits;   // guarded by m_mutex
};

double seconds(const std::optional<ProbedMovie>& movie) { return movie ? movie->durationSeconds : -1; }

int environmentNumber(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

// Where the stop falls in a take.
enum class Moment { beforeTheStart, rightAfterTheStart, whileWriting, inAPause, whileInputsAreQuiet, whileATrackLags, withASecondStop };
constexpr int kMoments = 7;

const char* name(Moment moment) {
    switch (moment) {
    case Moment::beforeTheStart: return "before the start";
    case Moment::rightAfterTheStart: return "right after the start";
    case Moment::whileWriting: return "while writing";
    case Moment::inAPause: return "in a pause";
    case Moment::whileInputsAreQuiet: return "while the inputs are quiet";
    case Moment::whileATrackLags: return "while a track lags";
    case Moment::withASecondStop: return "with a second stop";
    }
    return "";
}

// One take of the stress run, drawn from its seed.
struct StressTake {
    Moment moment = Moment::whileWriting;
    bool microphone = false, camera = false, systemAudio = false;
    int width = 64, height = 48;
    int frames = 0;
    int lagFrames = 0;        // the camera, microphone and system audio end this many frames early
    int settleEvery = 0;      // frames between waits for the take's queues; 0: never
    bool settlesBeforeStop = false;
    bool writersHoldEverything = false;   // as a made take's writers do
    int quietMs = 0;          // real time without input before the stop
    std::array<int, 4> queueDelayUs{};    // handed to the screen, audio, camera and control queues

    static StressTake drawn(int index, unsigned seed) {
        std::mt19937 random(seed);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
        StressTake t;
        t.moment = static_cast<Moment>(index % kMoments);
        t.microphone = pick(0, 1);
        t.camera = pick(0, 1);
        t.systemAudio = pick(0, 1);
        const int size = pick(0, 2);
        t.width = std::array{64, 320, 640}[static_cast<size_t>(size)];
        t.height = std::array{48, 240, 360}[static_cast<size_t>(size)];
        if (t.moment != Moment::beforeTheStart && t.moment != Moment::rightAfterTheStart) t.frames = pick(1, 90);
        if (t.moment == Moment::whileATrackLags) t.lagFrames = pick(1, t.frames);
        t.settleEvery = std::array{0, 1, 8}[static_cast<size_t>(pick(0, 2))];
        t.settlesBeforeStop = pick(0, 1);
        t.writersHoldEverything = pick(0, 1);
        if (t.moment == Moment::whileInputsAreQuiet) t.quietMs = pick(100, 400);
        for (int& us : t.queueDelayUs) us = pick(0, 3) == 0 ? pick(0, 30'000) : 0;
        return t;
    }

    std::string described() const {
        char text[200];
        std::snprintf(text, sizeof text, "%s: microphone %d camera %d system audio %d, %dx%d, %d frames (%d lagging), "
                      "settled every %d%s, queue delays %d/%d/%d/%d us, %d ms quiet",
                      name(moment), microphone, camera, systemAudio, width, height, frames, lagFrames, settleEvery,
                      settlesBeforeStop ? " and before the stop" : "", queueDelayUs[0], queueDelayUs[1], queueDelayUs[2],
                      queueDelayUs[3], quietMs);
        return text;
    }
};

// Prints every thread's stack, to show where a stop that does not end waits.
void printThreads() {
    // The program through /proc, so that its symbols are found even when it was rebuilt since.
    const std::string pid = std::to_string(::getpid());
    const std::string command = "gdb /proc/" + pid + "/exe -p " + pid +
                                " -batch -ex 'set pagination off' -ex 'thread apply all bt 25' 2>/dev/null";
    std::fflush(nullptr);
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "(no stacks: gdb could not attach)\n");
}

// Runs the take to its stop; the seconds the stop took, or none when it did not end.
std::optional<double> stopOf(const StressTake& t, std::string& outcome) {
    platform::AssetWriterInput::setDefaultQueueCapacityForTesting(t.writersHoldEverything ? t.frames + 64 : 0);
    struct RestoreCapacity {
        ~RestoreCapacity() { platform::AssetWriterInput::setDefaultQueueCapacityForTesting(0); }
    } restoreCapacity;
    RecordingOptions options;
    options.frameRate = 30;
    options.recordsMicrophone = t.microphone;
    options.recordsCamera = t.camera;
    options.systemAudio = t.systemAudio;
    TakeFixture take({.options = options,
                      .withMicrophone = t.microphone,
                      .withCamera = t.camera,
                      .source = displaySource(t.width, t.height)});
    RecordingSession& session = *take.session;
    if (!await(session.prepare())) {
        ADD_FAILURE() << "not prepared";
        return 0.0;
    }
    if (t.moment != Moment::beforeTheStart) {
        take.at(1000);
        session.start();
    }
    int64_t microphoneFrames = 0;
    for (int k = 0; k < t.frames; ++k) {
        const int64_t ns = 1000 * kNsPerSecond + k * kNsPerSecond / 30;
        take.at(platform::nsToSeconds(ns));
        if (t.moment == Moment::inAPause && k == t.frames / 2) session.pause();
        take.screen->deliverFrame(frameAt(ns, k % 256, t.width, t.height));
        if (k < t.frames - t.lagFrames) {
            if (t.microphone) take.microphone->deliver(toneAt(ns, 1600, 1, microphoneFrames));
            microphoneFrames += 1600;
            if (t.systemAudio) take.screen->deliverSystemAudio(toneAt(ns, 1600, 2, k * 1600, 660));
            if (t.camera) take.camera->deliver(frameAt(ns, 200), *session.queues().camera);
        }
        if (t.settleEvery && k % t.settleEvery == 0) take.settle();
    }
    take.at(1000 + t.frames / 30.0);
    if (t.settlesBeforeStop) take.settle();
    if (t.quietMs) QThread::msleep(static_cast<unsigned long>(t.quietMs));
    const CaptureQueues& q = session.queues();
    const std::array queues{q.screen, q.audio, q.camera, q.control};
    for (size_t i = 0; i < queues.size(); ++i) {
        if (const int us = t.queueDelayUs[i]) queues[i]->async([us] { ::usleep(static_cast<useconds_t>(us)); });
    }

    const auto began = std::chrono::steady_clock::now();
    auto stopped = launch(session.stop(StopReason::user(), false));
    std::optional<Outcome<Recording::StopResult>> second;
    if (t.moment == Moment::withASecondStop) second = launch(session.stop(StopReason::lowDiskSpace(), true));
    if (!pumpUntil([&] { return stopped.isDone() && (!second || second->isDone()); })) {
        printThreads();
        return std::nullopt;
    }
    outcome = **stopped.value ? "finalised" : description((**stopped.value).error()).toStdString();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

}  // namespace

TEST(RecordingSessionStopTest, EveryStopEndsWhereverItFalls) {
    const int takes = environmentNumber("NORVALE_STOP_STRESS_TAKES", kMoments);
    const int firstSeed = environmentNumber("NORVALE_STOP_STRESS_SEED", 1);
    const bool logsTakes = environmentNumber("NORVALE_STOP_STRESS_LOG", 0) != 0;
    double slowest = 0;
    for (int i = 0; i < takes; ++i) {
        const StressTake t = StressTake::drawn(i, static_cast<unsigned>(firstSeed + i));
        std::string outcome;
        const std::optional<double> took = stopOf(t, outcome);
        // A stop that does not end leaves nothing to tear down: the run ends with it.
        ASSERT_TRUE(took) << "the stop never ended, seed " << firstSeed + i << ", " << t.described();
        slowest = std::max(slowest, *took);
        if (logsTakes) std::fprintf(stderr, "seed %d, %s: %s in %.2f s\n", firstSeed + i, t.described().c_str(), outcome.c_str(), *took);
    }
    std::fprintf(stderr, "%d stops ended, the slowest in %.2f s\n", takes, slowest);
}

TEST(RecordingSessionStopTest, APartThatNeverAnswersEndsTheStopAtItsLimit) {
    struct Case {
        const char* name;
        bool microphone, camera, systemAudio;
        // Holds the part up; the answer lets it go.
        std::function<std::function<void()>(TakeFixture&)> hold;
        // The limit that the held part waits under. The stop sets them in this order: one for
        // the stream and the microphone's catching up, one for the microphone's drain (with a
        // microphone), one for letting the devices go, one for each movie (screen, camera, audio).
        size_t limit;
        const char* logged;
        std::optional<RecordingError> error;   // none: the take is finalised all the same
    };
    const auto holdQueue = [](auto queueOf) {
        return [queueOf](TakeFixture& take) -> std::function<void()> {
            auto open = std::make_shared<std::promise<void>>();
            queueOf(take, open->get_future().share());
            return [open] { open->set_value(); };
        };
    };
    const Case cases[] = {
        {"a movie's writer", false, true, true,
         holdQueue([](TakeFixture& take, std::shared_future<void> opened) {
             take.session->queues().camera->async([opened] { opened.wait(); });
         }),
         3, "camera.mov didn’t answer the stop within 30 s", RecordingError::couldNotCreateFile(QStringLiteral("camera.mov"))},
        {"the microphone", true, false, false,
         holdQueue([](TakeFixture& take, std::shared_future<void> opened) { take.microphone->holdUntil(opened); }), 1,
         "The microphone didn’t answer the stop within 30 s", std::nullopt},
        {"the screen stream", false, false, false,
         [](TakeFixture& take) -> std::function<void()> {
             auto gate = std::make_shared<Gate>();
             take.script->holdStop = gate;
             return [gate] { gate->open(); };
         },
         0, "The screen stream didn’t answer the stop within 30 s", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StopLimits limits;
        RecordingOptions options;
        options.frameRate = 30;
        options.recordsMicrophone = c.microphone;
        options.recordsCamera = c.camera;
        options.systemAudio = c.systemAudio;
        TakeFixture take({.options = options,
                          .withMicrophone = c.microphone,
                          .withCamera = c.camera,
                          .source = displaySource(64, 48),
                          .stopScheduler = &limits});
        take.camera->dimensions = RecordingCamera::Dimensions{64, 48};
        RecordingSession& session = *take.session;
        ASSERT_TRUE(await(session.prepare()));
        take.at(1000);
        ASSERT_TRUE(session.start());
        for (int k = 0; k < 30; ++k) {
            const int64_t ns = platform::secondsToNs(1000 + k / 30.0);
            take.frameAt(1000 + k / 30.0, c.microphone);
            if (c.camera) take.cameraFrameAt(1000 + k / 30.0);
            if (c.systemAudio) take.screen->deliverSystemAudio(toneAt(ns, 1600, 2, k * 1600));
        }
        take.settle();
        take.at(1001);

        platform::LogCapture log;
        const std::function<void()> letGo = c.hold(take);
        auto stopped = launch(session.stop(StopReason::user(), false));
        ASSERT_TRUE(pumpUntil([&] { return limits.isRunning(c.limit); }));
        limits.pass(c.limit);
        ASSERT_TRUE(pumpUntil([&] { return stopped.isDone(); })) << "the stop waited past its limit";
        const Recording::StopResult& result = **stopped.value;

        EXPECT_EQ(log.count(c.logged), 1);
        EXPECT_EQ(session.phase(), RecordingSession::Phase::finished);
        EXPECT_TRUE(pumpUntil([&] { return take.eventsFinished(); }));
        const auto onDisk = SessionManifest::read(take.folder);
        ASSERT_TRUE(onDisk);
        EXPECT_EQ(onDisk->stopReason, "user");
        EXPECT_NEAR(onDisk->duration.value_or(-1), 1.0, 1e-9);
        // What answered is finished: the screen's movie, and with it its sound.
        EXPECT_NEAR(seconds(probeMovie(take.folder.screenURL().string())), 1.0, 0.05);
        if (c.systemAudio) {
            EXPECT_NEAR(seconds(probeMovie(take.folder.audioURL().string())), 1.0, 0.05);
        }
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
            // Left for the recovery at the next launch, and held while the part may still write.
            EXPECT_EQ(onDisk->status, SessionManifest::Status::recording);
            EXPECT_TRUE(ActiveRecordings::contains(take.folder));
        } else {
            ASSERT_TRUE(result) << description(result.error()).toStdString();
            EXPECT_EQ(onDisk->status, SessionManifest::Status::finalised);
            EXPECT_FALSE(ActiveRecordings::contains(take.folder));
        }

        letGo();
        ASSERT_TRUE(pumpUntil([&] { return log.contains("The parts of the stopped recording that were late have answered"); }));
        EXPECT_FALSE(ActiveRecordings::contains(take.folder));
        if (c.error) {
            const auto recovered = CrashRecovery::recoverSession(take.folder, *onDisk);
            ASSERT_TRUE(recovered && *recovered);
            EXPECT_EQ((*recovered)->status, SessionManifest::Status::recovered);
            EXPECT_TRUE((*recovered)->hasCamera) << "the late camera's movie is kept";
        }
    }
}

TEST(RecordingSessionStopTest, AStopBeforeTheStartEndsAtItsLimitWhenALaneNeverAnswers) {
    StopLimits limits;
    RecordingOptions options;
    options.frameRate = 30;
    TakeFixture take({.options = options, .source = displaySource(64, 48), .stopScheduler = &limits});
    RecordingSession& session = *take.session;
    ASSERT_TRUE(await(session.prepare()));
    platform::LogCapture log;
    auto open = std::make_shared<std::promise<void>>();
    session.queues().screen->async([opened = open->get_future().share()] { opened.wait(); });
    auto stopped = launch(session.stop(StopReason::user(), false));
    // The clean-up sets a limit for letting the devices go, one for the stream, then one for
    // the screen lane's cancel.
    ASSERT_TRUE(pumpUntil([&] { return limits.isRunning(2); }));
    limits.pass(2);
    ASSERT_TRUE(pumpUntil([&] { return stopped.isDone(); })) << "the stop waited past its limit";
    ASSERT_FALSE(**stopped.value);
    EXPECT_EQ((**stopped.value).error(), RecordingError::notStarted());
    EXPECT_EQ(log.count("screen.mov didn’t answer the stop within 30 s"), 1);
    EXPECT_EQ(session.phase(), RecordingSession::Phase::discarded);
    EXPECT_TRUE(pumpUntil([&] { return take.eventsFinished(); }));
    open->set_value();
    EXPECT_TRUE(pumpUntil([&] { return log.contains("The parts of the stopped recording that were late have answered"); }));
}

TEST(RecordingSessionStopTest, AMicrophoneThatStallsWhileLetGoHoldsUpNoOtherThread) {
    // Letting the devices go waits on the control queue for the microphone's processing queue;
    // the session's state must stay free meanwhile, or the GUI thread asking for the phase or the
    // manifest would wait for the microphone too.
    StopLimits limits;
    RecordingOptions options;
    options.frameRate = 30;
    options.recordsMicrophone = true;
    TakeFixture take({.options = options, .withMicrophone = true, .source = displaySource(64, 48), .stopScheduler = &limits});
    RecordingSession& session = *take.session;
    ASSERT_TRUE(await(session.prepare()));
    take.at(1000);
    ASSERT_TRUE(session.start());
    for (int k = 0; k < 10; ++k) take.frameAt(1000 + k / 30.0);
    take.at(1000 + 10 / 30.0);
    std::promise<void> open;
    take.microphone->stallAfterDrain(open.get_future().share());
    const int asked = take.microphone->sinkChangesAsked();
    auto stopped = launch(session.stop(StopReason::user(), false));
    ASSERT_TRUE(pumpUntil([&] { return take.microphone->sinkChangesAsked() > asked; }));

    // Asked from another thread, so that a session that holds its state while it waits shows
    // here as an answer that never comes instead of a GUI thread that never returns.
    auto phase = std::async(std::launch::async, [&] { return session.phase(); });
    const bool answered = phase.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the phase waited for the microphone";
    // The stop sets a limit for the stream and the microphone's catching up, one for its drain,
    // then one for letting it go.
    if (pumpUntil([&] { return limits.isRunning(2); })) limits.pass(2);
    const bool ended = pumpUntil([&] { return stopped.isDone(); });
    open.set_value();
    EXPECT_TRUE(ended);
    if (answered) {
        EXPECT_EQ(phase.get(), RecordingSession::Phase::finalising);
    }
    if (ended) {
        EXPECT_TRUE(**stopped.value) << "the take is saved without waiting for the microphone";
    }
    EXPECT_TRUE(pumpUntil([&] { return !take.microphone->hasSink(); }));
}
