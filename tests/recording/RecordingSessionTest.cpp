// Whole takes over fake inputs and the real movie writers, from preparation to the finalised
// folder, on a manual host clock.

#include "recording/support/TakeFixture.h"

#include "library/ActiveRecordings.h"
#include "platform/support/MovieProbe.h"
#include "platform/core/Logger.h"
#include "recording/QueueWork.h"
#include "session/SessionMedia.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace norvale;
using namespace norvale::testing;
using Phase = RecordingSession::Phase;

namespace {

// Asks from a child process, since the question is what a process other than this one gets. With
// -n, flock exits with a failure at once instead of waiting when the lock is taken; when it gets
// the lock it runs `true` and exits 0, and the lock goes with the child. A command that can't run
// also answers false, so the test below expects both answers: false while the take is held, true
// once it has ended.
bool otherProcessCanLock(const std::filesystem::path& folder) {
    const std::string command = "flock -n '" + folder.string() + "' true";
    return std::system(command.c_str()) == 0;
}

// These flags only ask for the inputs. The fixture's withMicrophone and withCamera provide them,
// so a test with a microphone or a camera sets both.
RecordingOptions options(bool microphone = false, bool camera = false) {
    RecordingOptions o;
    o.frameRate = 30;
    o.recordsMicrophone = microphone;
    o.recordsCamera = camera;
    return o;
}

// Turns the events into text in their order, so that one comparison covers which events came, how
// many and in what order, and a failure prints them readably.
std::vector<std::string> described(const std::vector<RecordingEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(describe(e));
    return out;
}

}  // namespace

TEST(RecordingSessionTest, WholeTakeGivesAFinalisedFolderThatOpens) {
    TakeFixture take({.options = options(true), .withMicrophone = true});
    RecordingSession& session = *take.session;

    const auto prepared = await(session.prepare());
    ASSERT_TRUE(prepared);
    EXPECT_EQ(session.phase(), Phase::prepared);
    EXPECT_TRUE(take.microphone->hasSink());
    // The take has to be held from preparation on, before anything is recorded. The first check
    // asks this process's own record of the lock, the second whether the lock really keeps another
    // process out.
    EXPECT_TRUE(ActiveRecordings::holdsLock(take.folder));
    EXPECT_FALSE(otherProcessCanLock(take.folder.url));
    EXPECT_TRUE(std::filesystem::exists(take.folder.manifestURL()));
    // A second prepare is refused and changes nothing.
    const auto again = await(session.prepare());
    ASSERT_FALSE(again);
    // A preparation fails with one of two types, a RecordingError or a TaskCancelled. std::get
    // throws on the other one, so a cancelled preparation would fail here too.
    EXPECT_EQ(std::get<RecordingError>(again.error()), RecordingError::alreadyPrepared());
    EXPECT_EQ(session.phase(), Phase::prepared);

    // The clock is manual and must be set before each call that reads it: start() takes its
    // present time as the anchor, and the pause, the resume and the stop below are placed in the
    // same way.
    take.at(1000);
    const auto anchor = session.start();
    ASSERT_TRUE(anchor);
    EXPECT_EQ(*anchor, TakeFixture::host(1000));
    for (int i = 0; i <= 4; ++i) take.frameAt(1000 + 0.1 * i);
    // The stream fails between two frames and is restarted.
    take.screen->interrupt(TakeFixture::host(1000.45));
    // Lets the work queued so far run out, the control queue's included, so that the interruption
    // is handled before the frame at 1000.5 arrives. That frame ends the gap.
    take.settle();
    session.queues().control->drain();
    for (int i = 5; i < 10; ++i) take.frameAt(1000 + 0.1 * i);
    take.at(1001.0);
    const auto paused = session.pause();
    ASSERT_TRUE(paused);
    EXPECT_FALSE(session.pause());   // a second pause changes nothing
    // These five frames, from 1001.0 to 1001.4, fall in the pause. The stream goes on delivering
    // while the take is paused, and the take's length must not count that time.
    for (int i = 10; i < 15; ++i) take.frameAt(1000 + 0.1 * i);
    take.at(1001.5);
    ASSERT_TRUE(session.resume());
    EXPECT_FALSE(session.resume());
    for (int i = 15; i <= 25; ++i) take.frameAt(1000 + 0.1 * i);
    take.at(1002.5);

    const auto stopped = await(session.stop(StopReason::user(), false));
    ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();
    const SessionManifest& m = *stopped;
    EXPECT_EQ(m.status, SessionManifest::Status::finalised);
    // The clock ran from 1000 to 1002.5 and the pause took 1001.0 to 1001.5, so 2.5 s less 0.5 s
    // leaves 2.0 s.
    EXPECT_NEAR(m.duration.value_or(-1), 2.0, 1e-9);
    ASSERT_TRUE(m.pauses);
    ASSERT_EQ(m.pauses->size(), 1u);
    // Pauses and the anchor are host times in nanoseconds, while the gap below is in seconds from
    // the anchor: the interruption at 1000.45 gives 0.45, and the next frame, at 1000.5, gives
    // 0.5.
    EXPECT_EQ((*m.pauses)[0], (SessionManifest::Pause{1'001'000'000'000ULL, 1'001'500'000'000ULL}));
    EXPECT_EQ(m.anchorHostTime, 1'000'000'000'000ULL);
    ASSERT_FALSE(m.gaps.empty());
    EXPECT_EQ(m.gaps[0], (SessionManifest::Gap{"screen", 0.45, 0.5, "screen capture restarted"}));
    // The script hands frames over faster than the encoder takes them, so some may be dropped
    // for a busy writer; every track is counted, zeros included.
    ASSERT_EQ(m.droppedSamples.size(), 3u);   // screen and both microphone tracks
    // 26 is the number of frames handed over, i from 0 to 25, with the five in the pause among
    // them. How many are dropped depends on the encoder's speed, so only this upper bound holds on
    // any machine.
    EXPECT_LE(m.droppedSamples.at("screen"), 26);
    EXPECT_EQ(m.stopReason, "user");
    EXPECT_TRUE(m.hasMicrophone);
    EXPECT_NEAR(m.isolationLatency.value_or(-1), 0.01, 1e-9);
    EXPECT_EQ(session.phase(), Phase::finished);
    EXPECT_FALSE(take.microphone->hasSink());
    // The mirror of the checks after preparation: once the stop has answered, the take is no
    // longer active here and another process can lock its folder.
    EXPECT_FALSE(ActiveRecordings::contains(take.folder));
    EXPECT_TRUE(otherProcessCanLock(take.folder.url));
    EXPECT_TRUE(take.eventsFinished());
    // The full list: a stop asked for with false as its second argument adds no "stopped" event.
    EXPECT_EQ(described(take.events()),
              (std::vector<std::string>{"warning Screen capture interrupted", "resolved Screen capture interrupted"}));

    // What is on disk is what was returned, and the editor's loader opens it.
    const auto onDisk = SessionManifest::read(take.folder);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(*onDisk, m);
    const auto media = SessionMedia::load(take.folder);
    ASSERT_TRUE(media);
    EXPECT_TRUE(media->audio);
    EXPECT_FALSE(media->camera);

    // A stop after the end answers the same manifest again, with no new work.
    const auto later = await(session.stop(StopReason::lowDiskSpace(), true));
    ASSERT_TRUE(later);
    // Equality covers the stop reason as well: it stays "user" although this later call gave low
    // disk space and asked to be reported.
    EXPECT_EQ(*later, m);
}

TEST(RecordingSessionTest, EndsOfATakeFinaliseAsScripted) {
    struct Case {
        const char* name;
        TakeFixture::Setup setup;
        // An ASSERT that fails inside a script or a check returns from that lambda only. The loop
        // still goes on to the stop and the check, so one failure in a script can bring others
        // after it.
        std::function<void(TakeFixture&)> script;   // after the start at 1000 s
        std::function<void(TakeFixture&, const Recording::StopResult&)> check;
    };
    const std::vector<Case> cases = {
        {"stop while paused ends at the pause's start",
         {.options = options()},
         [](TakeFixture& t) {
             for (int i = 0; i < 10; ++i) t.frameAt(1000 + 0.1 * i);
             t.at(1001.0);
             ASSERT_TRUE(t.session->pause());
             t.at(1001.7);
         },
         [](TakeFixture&, const Recording::StopResult& r) {
             ASSERT_TRUE(r);
             // The pause began at 1001.0 and the stop came at 1001.7. The 0.7 s in between don't
             // count, so the take lasts 1.0 s.
             EXPECT_NEAR(r->duration.value_or(-1), 1.0, 1e-9);
             ASSERT_TRUE(r->pauses);
             // No resume came, so the pause is kept without an end instead of being closed at the
             // time of the stop.
             EXPECT_EQ(r->pauses->back(), (SessionManifest::Pause{1'001'000'000'000ULL, std::nullopt}));
             EXPECT_FALSE(r->isolationLatency);
         }},
        {"a camera that never delivers leaves no camera movie",
         {.options = options(false, true), .withCamera = true},
         [](TakeFixture& t) {
             for (int i = 0; i < 10; ++i) t.frameAt(1000 + 0.1 * i);
             t.at(1001);
         },
         [](TakeFixture& t, const Recording::StopResult& r) {
             ASSERT_TRUE(r);
             // The camera was asked for and attached, but the manifest tells what was recorded.
             // Its entry among the dropped samples stays all the same, because that map lists the
             // tracks of the take, whether or not they got a sample.
             EXPECT_FALSE(r->hasCamera);
             EXPECT_TRUE(r->droppedSamples.count("camera"));
             EXPECT_FALSE(std::filesystem::exists(t.folder.cameraURL()));
             EXPECT_FALSE(t.camera->hasSink());
         }},
        {"a camera that delivers keeps its movie",
         {.options = options(false, true), .withCamera = true},
         [](TakeFixture& t) {
             for (int i = 0; i < 10; ++i) {
                 t.frameAt(1000 + 0.1 * i);
                 t.cameraFrameAt(1000 + 0.1 * i + 0.01);
             }
             t.at(1001);
         },
         [](TakeFixture& t, const Recording::StopResult& r) {
             ASSERT_TRUE(r);
             EXPECT_TRUE(r->hasCamera);
             EXPECT_TRUE(std::filesystem::exists(t.folder.cameraURL()));
         }},
        {"a screen writer that fails and cannot be repaired",
         {.options = options(),
          // Every write of the screen movie fails: its file is the always-full device.
          .beforePrepare = [](const std::filesystem::path& folder) {
              // This must be in place before the preparation opens the movie. Writes to /dev/full
              // fail on Linux as if the disk were full, so the writer fails in earnest. The repair
              // is replaced below by one that finds nothing, which leaves the stop no movie to
              // save.
              std::filesystem::create_symlink("/dev/full", folder / "screen.mov");
          },
          .repairMovie = [](const std::filesystem::path&) { return std::optional<platform::MediaTime>(); }},
         [](TakeFixture& t) {
             for (int i = 0; i < 30; ++i) t.frameAt(1000 + 0.1 * i);
             t.at(1003);
         },
         [](TakeFixture& t, const Recording::StopResult& r) {
             ASSERT_FALSE(r);
             EXPECT_EQ(r.error(), RecordingError::screenNotSaved());
             const auto onDisk = SessionManifest::read(t.folder);
             ASSERT_TRUE(onDisk);
             // The status stays "recording" so that the take still counts as interrupted and can
             // be recovered, while the duration and the stop reason are already written for that
             // recovery to use.
             EXPECT_EQ(onDisk->status, SessionManifest::Status::recording);
             EXPECT_TRUE(onDisk->duration);
             EXPECT_TRUE(onDisk->stopReason);
             // A discard after this stop keeps the take for recovery.
             awaitVoid(t.session->discard());
             // Elsewhere a discard deletes the folder. After a failed stop it must only let go of
             // the take, since the folder holds all that is left of the recording.
             EXPECT_TRUE(std::filesystem::exists(t.folder.manifestURL()));
             EXPECT_FALSE(ActiveRecordings::contains(t.folder));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixture for each case, so that no folder, lock or event of one take reaches the next.
        TakeFixture take(c.setup);
        ASSERT_TRUE(await(take.session->prepare()));
        take.at(1000);
        ASSERT_TRUE(take.session->start());
        c.script(take);
        const auto result = await(take.session->stop(StopReason::user(), false));
        c.check(take, result);
    }
}

TEST(RecordingSessionTest, FirstStopDecidesTheReasonAndOnlyANotifiedFirstStopIsReported) {
    struct Case {
        const char* name;
        bool watchdogFirst;
        const char* reason;
        // In the first row the second stop asks to be reported and still gives no event, because
        // only the first stop's wish counts. In the second row the first stop asks for it, and one
        // event comes.
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"user first", false, "user", {}},
        {"watchdog first", true, "lowDiskSpace", {"stopped lowDiskSpace"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TakeFixture take({.options = options()});
        ASSERT_TRUE(await(take.session->prepare()));
        ASSERT_TRUE(take.session->start());
        for (int i = 0; i < 5; ++i) take.frameAt(1000 + 0.1 * i);
        take.at(1000.5);
        Outcome<Recording::StopResult> first, second;
        if (c.watchdogFirst) {
            // launch() starts a stop without waiting for its end, so the second call comes while
            // the first may still be under way. Awaiting them in turn would test only a stop after
            // the end.
            first = launch(take.session->stop(StopReason::lowDiskSpace(), true));
            second = launch(take.session->stop(StopReason::user(), false));
        } else {
            first = launch(take.session->stop(StopReason::user(), false));
            second = launch(take.session->stop(StopReason::lowDiskSpace(), true));
        }
        ASSERT_TRUE(pumpUntil([&] { return first.isDone() && second.isDone(); }));
        const auto& a = **first.value;
        const auto& b = **second.value;
        ASSERT_TRUE(a);
        ASSERT_TRUE(b);
        // Both callers get the same manifest, the reason included, so the second stop neither
        // fails nor finalises the take again.
        EXPECT_EQ(*a, *b);
        EXPECT_EQ(a->stopReason, c.reason);
        EXPECT_EQ(described(take.events()), c.events);
    }
}

TEST(RecordingSessionTest, WatchdogLowDiskStopFinalisesTheTake) {
    TakeFixture take({.options = options()});
    ASSERT_TRUE(await(take.session->prepare()));
    ASSERT_TRUE(take.session->start());
    for (int i = 0; i < 5; ++i) take.frameAt(1000 + 0.1 * i);
    *take.diskSpace = 1'000'000'000;   // warns
    // One second at a time, with the control queue drained after each, so that the work of one
    // tick is done before the next begins. A single jump of three seconds would not give the
    // watchdog its separate readings.
    for (int i = 0; i < 3; ++i) {
        take.scheduler.advanceSeconds(1);
        take.session->queues().control->drain();
    }
    *take.diskSpace = 100;   // stops at the next disk reading
    for (int i = 0; i < 3; ++i) {
        take.scheduler.advanceSeconds(1);
        take.session->queues().control->drain();
    }
    // Nothing in this test has called stop() yet, so the take can only have ended through the
    // watchdog. The user's stop below comes too late and is answered with the result already
    // there.
    ASSERT_TRUE(pumpUntil([&] { return take.session->phase() == Phase::finished; }));
    EXPECT_EQ(described(take.events()), (std::vector<std::string>{"warning Low disk space", "stopped lowDiskSpace"}));
    const auto result = await(take.session->stop(StopReason::user(), false));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stopReason, "lowDiskSpace");
}

TEST(RecordingSessionTest, TwoInterruptionsBeforeAFrameGiveOneWarning) {
    TakeFixture take({.options = options()});
    ASSERT_TRUE(await(take.session->prepare()));
    ASSERT_TRUE(take.session->start());
    take.frameAt(1000);
    take.screen->interrupt(TakeFixture::host(1000.2));
    take.screen->interrupt(TakeFixture::host(1000.3));
    // Both interruptions have to be handled before the next frame. Otherwise the frame could end
    // the first one before the second arrived, and two warnings would be right.
    take.session->queues().control->drain();
    take.frameAt(1000.5);
    take.frameAt(1000.6);   // ends no interruption: nothing more
    pumpUntil([&] { return take.events().size() >= 2; });
    EXPECT_EQ(described(take.events()),
              (std::vector<std::string>{"warning Screen capture interrupted", "resolved Screen capture interrupted"}));
}

TEST(RecordingSessionTest, AStopDuringTheCountdownIsAnnouncedBeforeTheEventsEnd) {
    // A stop before the start finalises nothing: the take's events may end as soon as the
    // clean-up's queue hops have run, so the stop is announced before the clean-up begins.
    TakeFixture take({.options = options(true), .withMicrophone = true});
    ASSERT_TRUE(await(take.session->prepare()));
    // Every queue hop of the clean-up answers before it is awaited: it runs to its end within the stop.
    hopsFinishAtOnce = true;
    const auto stopped = await(take.session->stop(StopReason::user(), true));
    // The flag is not part of the fixture and would outlast this test, so it is put back before
    // any check can return early.
    hopsFinishAtOnce = false;
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), RecordingError::notStarted());
    pumpUntil([&] { return take.eventsFinished(); });
    // The stop is reported although it answers notStarted, because it was asked to be with true as
    // its second argument.
    EXPECT_EQ(described(take.events()), std::vector<std::string>{"stopped user"});
}

TEST(RecordingSessionTest, AJitteredMicrophoneIsRecordedWithoutClicks) {
    // A stand-in for a live microphone: 10 ms buffers of a 1 kHz tone, each stamped up to 8 ms
    // off where its sound continues the last one.
    constexpr double kToneHz = 1000;
    // 480 frames are 10 ms at 48 kHz, the spacing of the buffers below.
    constexpr int64_t kFrames = 480;
    TakeFixture take({.options = options(true), .withMicrophone = true});
    ASSERT_TRUE(await(take.session->prepare()));
    take.at(1000);
    ASSERT_TRUE(take.session->start());
    uint32_t seed = 99;
    for (int64_t k = 0; k < 150; ++k) {
        // A screen frame with every tenth buffer, so one each 0.1 s. The false keeps frameAt from
        // adding microphone sound of its own to the jittered tone.
        if (k % 10 == 0) take.frameAt(1000 + 0.01 * static_cast<double>(k), false);
        // A fixed seed and plain unsigned arithmetic that wraps give the same jitter in each run,
        // so a failure can be repeated.
        seed = seed * 1664525u + 1013904223u;
        const int64_t jitterNs = k == 0 ? 0 : static_cast<int64_t>(seed >> 8) % 17'000'000 - 8'000'000;
        // Only the stamp is jittered. The tone's phase follows k * kFrames, so the sound itself
        // runs on unbroken from buffer to buffer, and a recording that placed each buffer exactly
        // at its stamp would tear or overlap it.
        take.microphone->deliver(norvale::testing::toneAt(1'000'000'000'000 + k * 10'000'000 + jitterNs, kFrames, 1, k * kFrames, kToneHz));
    }
    take.settle();
    take.at(1001.5);
    const auto stopped = await(take.session->stop(StopReason::user(), false));
    ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();
    EXPECT_TRUE(stopped->gaps.empty());
    const auto samples = norvale::testing::decodeAudioTrack(take.folder.audioURL().string(), 0);
    ASSERT_TRUE(samples);
    // 150 buffers of 480 frames make 72,000 samples, or 1.5 s. Asking for more than 48,000 catches
    // lost sound and also keeps the subtraction of 2,400 below from wrapping round.
    ASSERT_GT(samples->size(), 48000u);
    // Compares neighbouring samples, leaving out 2,400 at each end, which is 50 ms. A clean tone
    // never moves further than toneStep from one sample to the next; twice that leaves room for
    // the lossy encoding, while a click jumps further.
    EXPECT_LT(norvale::testing::largestStep(*samples, 2400, samples->size() - 2400), 2 * norvale::testing::toneStep(kToneHz))
        << "a discontinuity in the microphone's tone";
}

TEST(RecordingSessionTest, StartOutsidePreparedAndStopsBeforeTheStart) {
    platform::LogCapture log;
    {
        TakeFixture take({.options = options()});
        EXPECT_FALSE(take.session->start());
        EXPECT_TRUE(log.contains("start() was called before the recording was prepared"));
        // The refused start leaves the session idle, and a stop from there has nothing to clean up
        // but must still answer.
        EXPECT_EQ(take.session->phase(), Phase::idle);
        const auto idleStop = await(take.session->stop(StopReason::user(), false));
        ASSERT_FALSE(idleStop);
        EXPECT_EQ(idleStop.error(), RecordingError::notStarted());
    }
    {
        // Prepared but never started: the stop deletes the folder and answers notStarted.
        TakeFixture take({.options = options(true), .withMicrophone = true});
        ASSERT_TRUE(await(take.session->prepare()));
        const auto stopped = await(take.session->stop(StopReason::user(), false));
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), RecordingError::notStarted());
        EXPECT_EQ(take.session->phase(), Phase::discarded);
        EXPECT_FALSE(std::filesystem::exists(take.folder.url));
        EXPECT_FALSE(take.microphone->hasSink());
        EXPECT_FALSE(ActiveRecordings::contains(take.folder));
    }
}

TEST(RecordingSessionTest, DiscardDuringPreparationWinsAndLeavesNothing) {
    TakeFixture take({.options = options(true), .withMicrophone = true});
    // The gate holds the preparation inside the stream's start, so that the discard below falls in
    // the middle of it each time and not by luck. The wait for the start count shows that this
    // point has been reached.
    take.script->holdStart = std::make_shared<Gate>();
    auto preparing = launch(take.session->prepare());
    ASSERT_TRUE(pumpUntil([&] { return take.calls->start.load() == 1; }));
    EXPECT_EQ(take.session->phase(), Phase::preparing);
    awaitVoid(take.session->discard());
    // Opened only once the discard has finished, so the preparation wakes up in a session that is
    // already discarded. It has to give up what it was building and must not move the phase back
    // to prepared.
    take.script->holdStart->open();
    ASSERT_TRUE(pumpUntil([&] { return preparing.isDone(); }));
    const auto& result = **preparing.value;
    ASSERT_FALSE(result);
    // Not a RecordingError: the caller can tell a preparation that was called off from one that
    // failed.
    EXPECT_TRUE(std::holds_alternative<TaskCancelled>(result.error()));
    EXPECT_EQ(take.session->phase(), Phase::discarded);
    EXPECT_FALSE(std::filesystem::exists(take.folder.url));
    EXPECT_FALSE(take.microphone->hasSink());
    EXPECT_FALSE(ActiveRecordings::contains(take.folder));
    EXPECT_TRUE(pumpUntil([&] { return take.eventsFinished(); }));
}

// A stream started by preparation that has delivered nothing yet: preparation waits for its
// first frame, which then opens "screen.mov" at time zero, and without one it gives up once its
// bound has passed and prepares the take all the same.
TEST(RecordingSessionTest, PreparationWaitsABoundedTimeForTheFirstScreenFrame) {
    struct Case {
        const char* name;
        // 600 s can't run out within the test, so only the frame can end that preparation. 50 ms
        // is short enough for the case without a frame to run to its bound.
        int64_t waitNs;
        bool frameComes;
    };
    const Case cases[] = {
        {"the frame comes while preparing", 600 * platform::kNsPerSecond, true},
        {"no frame within the bound", platform::kNsPerSecond / 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TakeFixture take({.options = options(), .firstFrameWaitNs = c.waitNs});
        auto preparing = launch(take.session->prepare());
        ASSERT_TRUE(pumpUntil([&] { return take.screen && take.screen->isRunning(); }));
        if (c.frameComes) {
            // Time enough for a preparation that did not wait to finish.
            EXPECT_FALSE(pumpUntil([&] { return preparing.isDone(); }, std::chrono::milliseconds(300)));
            EXPECT_EQ(take.session->phase(), Phase::preparing);
            take.frameAt(1000);
        }
        ASSERT_TRUE(pumpUntil([&] { return preparing.isDone(); }));
        ASSERT_TRUE(**preparing.value);
        EXPECT_EQ(take.session->phase(), Phase::prepared);
        if (!c.frameComes) continue;

        take.at(1000.5);
        ASSERT_TRUE(take.session->start());
        for (int i = 1; i <= 5; ++i) take.frameAt(1000.5 + 0.1 * i);
        take.at(1001.2);
        ASSERT_TRUE(await(take.session->stop(StopReason::user(), false)));
        const auto movie = probeMovie(take.folder.screenURL().string());
        ASSERT_TRUE(movie);
        ASSERT_EQ(movie->streams.size(), 1u);
        // The frame from the preparation came at 1000, half a second before the start, and the
        // first one after the start comes at 1000.6. If the early frame were lost, the movie would
        // begin near 0.1 s instead of 0.
        EXPECT_NEAR(movie->streams[0].startSeconds, 0.0, 1e-3);
    }
}

TEST(RecordingSessionTest, PreparingAndDiscardingNeverWaitForTheMicrophoneOnTheGuiThread) {
    TakeFixture take({.options = options(true), .withMicrophone = true});
    ASSERT_TRUE(await(take.session->prepare()));
    EXPECT_EQ(take.microphone->attachCount(), 1);
    EXPECT_TRUE(take.microphone->hasSink());
    awaitVoid(take.session->discard());
    EXPECT_FALSE(take.microphone->hasSink());
    // Checked after the discard, so it covers both changes: attaching the sink in the preparation
    // and removing it in the discard.
    EXPECT_EQ(take.microphone->sinkChangesOnGuiThread(), 0);
    EXPECT_TRUE(pumpUntil([&] { return take.eventsFinished(); }));
}

TEST(RecordingSessionTest, PreparationFailuresLeaveNoFolder) {
    struct Case {
        const char* name;
        std::function<void(TakeFixture&)> arrange;
        RecordingError expected;
        // Null when the folder should be gone altogether. The last case puts a directory where
        // spaces.jsonl belongs, so that the file can't be created.
        const char* leftBehind = nullptr;   // what the app didn't make stays, alone in the folder
    };
    const std::vector<Case> cases = {
        {"screen recording refused",
         [](TakeFixture& t) {
             t.script->startResult = platform::unexpected(ScreenCapturing::Error{ScreenCapturing::Error::Code::userDeclined, "no"});
         },
         RecordingError::screenRecordingNotAllowed()},
        {"stream fails to start",
         [](TakeFixture& t) {
             t.script->startResult = platform::unexpected(ScreenCapturing::Error{ScreenCapturing::Error::Code::failed, "broken"});
         },
         RecordingError::captureFailed("broken")},
        {"Space log cannot be created after the bubble log was",
         [](TakeFixture& t) { std::filesystem::create_directory(t.folder.spacesURL()); },
         RecordingError::couldNotCreateFile("spaces.jsonl"), "spaces.jsonl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TakeFixture take({.options = options()});
        c.arrange(take);
        const auto result = await(take.session->prepare());
        ASSERT_FALSE(result);
        EXPECT_EQ(std::get<RecordingError>(result.error()), c.expected);
        EXPECT_EQ(take.session->phase(), Phase::discarded);
        if (c.leftBehind) {
            std::vector<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(take.folder.url)) left.push_back(entry.path().filename().string());
            // The whole listing is compared, so files made before the failure, such as the bubble
            // log, must have been removed again.
            EXPECT_EQ(left, std::vector<std::string>{c.leftBehind});
        } else {
            EXPECT_FALSE(std::filesystem::exists(take.folder.url));
        }
        EXPECT_FALSE(ActiveRecordings::contains(take.folder));
        EXPECT_FALSE(std::filesystem::exists(take.folder.noiseURL()));
    }
}

TEST(RecordingSessionTest, WatchdogRestartThatFailsEndsTheTake) {
    TakeFixture take({.options = options()});
    ASSERT_TRUE(await(take.session->prepare()));
    ASSERT_TRUE(take.session->start());
    for (int i = 0; i < 5; ++i) take.frameAt(1000 + 0.1 * i);
    // Set after the start, and apart from startResult, so the take begins normally and only the
    // restart fails.
    take.script->restartResult =
        platform::unexpected(ScreenCapturing::Error{ScreenCapturing::Error::Code::failed, "The display went away."});
    // Hands the session the watchdog's decision directly, so the test doesn't depend on how long
    // the watchdog waits before it asks for a restart.
    take.session->handleWatchdogAction(WatchdogPolicy::Action::restartStream());
    ASSERT_TRUE(pumpUntil([&] { return take.session->phase() == Phase::finished; }));
    // Exactly one: a restart that fails is not tried again but ends the take, and what was
    // recorded until then is still finalised.
    EXPECT_EQ(take.calls->restart.load(), 1);
    const auto result = await(take.session->stop(StopReason::user(), false));
    ASSERT_TRUE(result);
    // The expected text comes from the manifest's own function, so the test holds the reason and
    // its message without fixing how they are put together.
    const std::string failed = SessionManifest::stopReasonText(StopReason::failed("The display went away."));
    EXPECT_EQ(result->stopReason, failed);
    EXPECT_EQ(described(take.events()), std::vector<std::string>{"stopped " + failed});
}

