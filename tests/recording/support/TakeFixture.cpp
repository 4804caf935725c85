/*
 * Builds a recording session whose inputs, clocks and disk figure a test controls, then drives it
 * and takes it down. The constructor readies the folder and the clock before it makes the session,
 * since the environment points into the fixture's own scheduler. Each delivery moves the clock
 * first, hands over a buffer stamped with that same time, and then waits for the queues, so a test
 * can check results as soon as the call returns. The destructor ends a take that is still open and
 * waits for the last event before it lets the session go.
 */
#include "TakeFixture.h"

#include "TakeDirectory.h"

#include <QString>

#include <cstdlib>

namespace norvale::testing {

RecordingSession::Environment fakeSessionEnvironment(
    platform::ManualScheduler& scheduler, std::shared_ptr<FakeScreenCapture::Script> script,
    std::shared_ptr<FakeScreenCapture::Calls> calls, FakeScreenCapture** made,
    std::shared_ptr<std::optional<int64_t>> disk,
    std::function<std::shared_ptr<void>(std::function<void(std::shared_ptr<void>)>)> observeSleep) {
    CaptureWatchdog::Environment watchdog;
    watchdog.secondsSincePointerMoved = [] { return 1e9; };
    watchdog.pointerLocation = [] { return std::optional<platform::Point>(); };
    watchdog.isWindowOnScreen = [](uint32_t) { return true; };
    // The shared value is read at each call, so a test can change `*diskSpace` in the middle of a
    // take and the watchdog's next look sees it.
    watchdog.availableDiskSpace = [disk](const std::filesystem::path&) { return *disk; };
    watchdog.mainDisplayHeight = [] { return 1080.0; };
    watchdog.observeSleep = std::move(observeSleep);

    RecordingSession::Environment env;
    env.makeScreenCapture = [script, calls, made](const ResolvedCaptureSource&, const RecordingOptions&,
                                                  const CaptureQueues& queues) {
        // The raw pointer is noted before the return gives ownership away. It is good only while
        // the session keeps that capture, and a later capture overwrites it.
        auto capture = std::make_unique<FakeScreenCapture>(queues, script, calls);
        *made = capture.get();
        return capture;
    };
    env.hostClock = &scheduler.manualClock();
    // Wall time stands still, however far the manual host clock is moved.
    env.wallClock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)); };
    env.watchdog = watchdog;
    env.watchdogScheduler = &scheduler;
    env.firstFrameWaitNs = 0;
    return env;
}

TakeFixture::TakeFixture(Setup setup) {
    if (setup.folder) {
        folder = SessionFolder{*setup.folder};
        root = setup.folder->parent_path();
    } else {
        m_dir = takeDirectory();
        root = m_dir->path().toStdString();
        folder = SessionFolder{root / "2026-12-16 10.00.00"};
    }
    std::filesystem::create_directories(folder.url);
    // Runs when the folder exists but the session does not, so a test can plant files for the
    // session to find.
    if (setup.beforePrepare) setup.beforePrepare(folder.url);
    at(1000);

    diskSpace = std::make_shared<std::optional<int64_t>>(setup.diskSpace);
    RecordingSession::Environment env =
        fakeSessionEnvironment(scheduler, script, calls, &screen, diskSpace,
                               setup.observeSleep ? setup.observeSleep
                                                  : [](std::function<void(std::shared_ptr<void>)>) { return std::shared_ptr<void>(); });
    env.repairMovie = setup.repairMovie;
    env.firstFrameWaitNs = setup.firstFrameWaitNs;
    env.stopScheduler = setup.stopScheduler;

    platform::ManualClock* clock = &scheduler.manualClock();
    microphone->now = [clock] { return platform::MediaTime::fromNanoseconds(clock->nowNs()); };
    camera->dimensions = RecordingCamera::Dimensions{320, 240};

    RecordingRequest request{folder,
                             setup.source,
                             setup.options,
                             setup.withMicrophone ? microphone : nullptr,
                             setup.withCamera ? camera : nullptr,
                             QStringLiteral("Sine Input"),
                             QStringLiteral("Test Camera")};
    session = RecordingSession::make(std::move(request), std::move(env));
    collectEvents(session->events(), m_events, m_eventsFinished);
}

TakeFixture::~TakeFixture() {
    // A take the test left open is discarded and awaited here; one already finished or discarded
    // is left as it is.
    if (session && session->phase() != RecordingSession::Phase::finished &&
        session->phase() != RecordingSession::Phase::discarded) {
        awaitVoid(session->discard());
    }
    pumpUntil([this] { return *m_eventsFinished; });
    session.reset();
}

void TakeFixture::frameAt(double seconds, bool withAudio) {
    at(seconds);
    const int64_t ns = platform::secondsToNs(seconds);
    // The shade steps once per tenth of a second and repeats after 25.6 s: 1000.0 gives 10000 %
    // 256 = 16, and 1000.5 gives 21.
    screen->deliverFrame(testing::frameAt(ns, static_cast<int>(seconds * 10) % 256));
    if (withAudio && session->options().recordsMicrophone) {
        constexpr int64_t kFrames = 4800;
        microphone->deliver(toneAt(ns, kFrames, 1, m_microphoneFrames));
        // Counts the frames delivered, not the time passed, so the tone's phase runs on even when
        // the calls are unevenly spaced.
        m_microphoneFrames += kFrames;
    }
    settle();
}

void TakeFixture::cameraFrameAt(double seconds) {
    at(seconds);
    camera->deliver(testing::frameAt(platform::secondsToNs(seconds)), *session->queues().camera);
    settle();
}

void TakeFixture::settle() {
    // The microphone comes first, so that anything it passes to the queues is already in them when
    // they are drained.
    microphone->waitIdle();
    for (const auto& queue : {session->queues().screen, session->queues().audio, session->queues().camera}) queue->drain();
}

}  // namespace norvale::testing
