#pragma once
// One recording session over fake inputs and the real movie writers, on a manual host clock that
// is also the watchdog's timer. Session folders go to a fresh temporary directory, or stay in
// $NORVALE_TEST_KEEP_DIR for inspection when that is set.

#include "RecordingFakes.h"
#include "SyntheticMedia.h"
#include "platform/core/ManualScheduler.h"
#include "recording/RecordingSession.h"

#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <vector>

namespace norvale::testing {

// A session environment over fake screen captures (the last one made is put in `*made`), the
// host clock and watchdog timer of `scheduler`, and a watchdog that sees the pointer long still,
// every window on screen, `*disk` bytes free and a 1080-point display. Preparation does not wait
// for a first screen frame.
RecordingSession::Environment fakeSessionEnvironment(
    platform::ManualScheduler& scheduler, std::shared_ptr<FakeScreenCapture::Script> script,
    std::shared_ptr<FakeScreenCapture::Calls> calls, FakeScreenCapture** made,
    std::shared_ptr<std::optional<int64_t>> disk,
    std::function<std::shared_ptr<void>(std::function<void(std::shared_ptr<void>)>)> observeSleep);

class TakeFixture {
public:
    struct Setup {
        RecordingOptions options;
        bool withMicrophone = false;
        bool withCamera = false;
        ResolvedCaptureSource source = displaySource(320, 240);
        std::optional<int64_t> diskSpace = 100'000'000'000;
        std::function<void(const std::filesystem::path& folder)> beforePrepare = {};
        RecordingSession::MovieRepair repairMovie = {};
        // The watchdog's sleep notifications; none when empty.
        std::function<std::shared_ptr<void>(std::function<void(std::shared_ptr<void>)>)> observeSleep = {};
        // The take's folder; none: a new one in a temporary directory.
        std::optional<std::filesystem::path> folder = {};
        // How long preparation waits for the screen's first frame: by default not at all, as
        // the fake screen delivers only what a test hands it.
        int64_t firstFrameWaitNs = 0;
        // Where the stop's time limits run; by default in real time on the GUI thread, so that a
        // part that never answers ends the stop and is named in the log.
        platform::Scheduler* stopScheduler = nullptr;
    };

    explicit TakeFixture(Setup setup);
    ~TakeFixture();

    // Seconds on the host clock.
    void at(double seconds) { scheduler.manualClock().setNs(platform::secondsToNs(seconds)); }
    double nowSeconds() const { return platform::nsToSeconds(scheduler.clock().nowNs()); }
    static platform::MediaTime host(double seconds) { return platform::MediaTime::fromNanoseconds(platform::secondsToNs(seconds)); }

    // A frame (and, with a microphone, 0.1 s of tone) at `seconds`.
    void frameAt(double seconds, bool withAudio = true);
    void cameraFrameAt(double seconds);
    // Lets every queue of the take run what it was handed.
    void settle();

    std::vector<RecordingEvent> events() const { return *m_events; }
    bool eventsFinished() const { return *m_eventsFinished; }

    std::filesystem::path root;
    SessionFolder folder;
    platform::ManualScheduler scheduler;
    std::shared_ptr<FakeScreenCapture::Script> script = std::make_shared<FakeScreenCapture::Script>();
    std::shared_ptr<FakeScreenCapture::Calls> calls = std::make_shared<FakeScreenCapture::Calls>();
    FakeScreenCapture* screen = nullptr;   // owned by the session
    std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>();
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
    std::shared_ptr<std::optional<int64_t>> diskSpace;
    std::shared_ptr<RecordingSession> session;

private:
    std::unique_ptr<QTemporaryDir> m_dir;   // null when the setup named the folder
    std::shared_ptr<std::vector<RecordingEvent>> m_events = std::make_shared<std::vector<RecordingEvent>>();
    std::shared_ptr<bool> m_eventsFinished = std::make_shared<bool>(false);
    int64_t m_microphoneFrames = 0;
};

}  // namespace norvale::testing
