// test-resources: pulse-sink
// The live microphone on the test's sound server: the sine source as a microphone, following
// the default source, losing and regaining a chosen source, a long suspension, and a source at
// 44.1 kHz arriving at 48 kHz.

#include "audio/AudioCapture.h"
#include "support/CaptureEvents.h"
#include "support/CollectingSink.h"
#include "support/MissingService.h"
#include "support/PulseServer.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace norvale;
using norvale::test::pactl;
using norvale::test::ScopedModule;

namespace {

// Runs AudioCapture against a real PulseAudio server, with sine sources serving as microphones.
// The fixture makes a fresh capture and an event log for each test. Tests load a source, start the
// capture and wait for frames, events or the running device; those that check sound also attach a
// sink. Events move from the log into `seen` only through waitForEvent and stay there, so a test
// that needs a fresh event clears `seen` first.
class AudioCaptureLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::serverReachable()) NORVALE_MISSING_SERVICE() << "no PulseAudio server";
        capture = AudioCapture::create();
        log = std::make_unique<test::CaptureEventLog>(capture->events());
    }
    void TearDown() override {
        if (capture) capture->stop();
        capture.reset();
        log.reset();
    }
    // Reads events (pumping the GUI loop) until `wanted` has come; bounded only against hangs.
    bool waitForEvent(const std::string& wanted) {
        // Each poll adds the new events to `seen` and searches all of it, so an event that came
        // before the call ends the wait at once.
        return test::waitFor([&] {
            for (auto& e : log->take()) seen.push_back(e);
            return std::find(seen.begin(), seen.end(), wanted) != seen.end();
        }, std::chrono::seconds(60));
    }
    bool waitForDevice(const QString& id) {
        return test::waitFor([&] {
            auto running = capture->runningDevice();
            return running && running->id == id;
        });
    }

    std::shared_ptr<AudioCapture> capture;
    std::unique_ptr<test::CaptureEventLog> log;
    std::vector<std::string> seen;
};

}  // namespace

TEST_F(AudioCaptureLiveTest, RecordsTheToneAt48kHzFromSourcesOfEitherRate) {
    struct Case { const char* name; const char* rate; };
    const Case cases[] = {{"a 48 kHz source", "48000"}, {"a 44.1 kHz source", "44100"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Unloaded at the end of each round, so the next one can load the same source name at the
        // other rate.
        ScopedModule source(QStringLiteral("module-sine-source"),
                            {QStringLiteral("source_name=rate_mic"), QStringLiteral("rate=%1").arg(c.rate),
                             QStringLiteral("frequency=440")});
        ASSERT_TRUE(source.isLoaded());
        auto sink = std::make_shared<test::CollectingSink>();
        ASSERT_TRUE(capture->start({QStringLiteral("rate_mic"), false, 1, VoiceIsolationModel::highQualityVoice}));
        capture->setSink(sink);
        // 96,000 frames are two seconds at 48 kHz, or 880 periods of the 440 Hz tone.
        ASSERT_TRUE(test::waitFor([&] { return sink->rawFrames() >= 96'000; }));
        capture->setSink(nullptr);
        capture->stop();

        const auto raw = sink->raw();
        const auto processed = sink->processed();
        EXPECT_EQ(raw.sampleRate, 48'000);
        // The tolerance is 2.2 Hz. Samples taken at 44.1 kHz but passed on as 48 kHz without
        // conversion would read about 479 Hz and fail.
        EXPECT_NEAR(test::toneFrequency(raw.samples, 48'000), 440.0, 440.0 * 0.005);
        EXPECT_NEAR(test::toneFrequency(processed.samples, 48'000), 440.0, 440.0 * 0.005);
        EXPECT_EQ(raw.gaps, 0);
        ASSERT_FALSE(sink->noise().empty());
        EXPECT_EQ(sink->noise().front(), NoiseIndicator::clean());
        EXPECT_EQ(seen.empty(), true);
        seen.clear();
        log->take();
    }
}

TEST_F(AudioCaptureLiveTest, FollowsTheDefaultSourceWithOneReconciliationPerBurst) {
    ASSERT_TRUE(capture->start({}));
    ASSERT_TRUE(waitForEvent("deviceChanged sine_input"));
    ScopedModule other(QStringLiteral("module-sine-source"), {QStringLiteral("source_name=other_mic"), QStringLiteral("frequency=1000")});
    ASSERT_TRUE(other.isLoaded());
    ASSERT_TRUE(test::waitFor([&] { return capture->reconciliations() >= 1; }));
    // The module's burst of events (the source, its state, the server) settles into one.
    QThread::msleep(1'000);
    EXPECT_EQ(capture->reconciliations(), 1);
    EXPECT_EQ(capture->runningDevice()->id, QStringLiteral("sine_input"));

    {
        // Lives only inside these braces. The wait after them expects the capture to go back to
        // sine_input once `moved` is destroyed.
        test::ScopedDefaultSource moved(QStringLiteral("other_mic"));
        ASSERT_TRUE(waitForDevice(QStringLiteral("other_mic")));
        ASSERT_TRUE(waitForEvent("deviceChanged other_mic"));
    }
    ASSERT_TRUE(waitForDevice(QStringLiteral("sine_input")));
}

TEST_F(AudioCaptureLiveTest, LosingTheChosenSourceFallsBackToTheDefaultAndReturnsWhenItComesBack) {
    const QStringList arguments = {QStringLiteral("source_name=chosen_mic"), QStringLiteral("frequency=660")};
    auto chosen = std::make_unique<ScopedModule>(QStringLiteral("module-sine-source"), arguments);
    ASSERT_TRUE(chosen->isLoaded());
    ASSERT_TRUE(capture->start({QStringLiteral("chosen_mic"), false, 1, VoiceIsolationModel::highQualityVoice}));
    ASSERT_TRUE(waitForEvent("deviceChanged chosen_mic"));
    // Drops the first "deviceChanged chosen_mic"; left in, it would satisfy the wait after the
    // source is loaded again.
    seen.clear();

    chosen->unload();
    ASSERT_TRUE(waitForEvent("deviceChanged sine_input"));
    const auto lost = std::find(seen.begin(), seen.end(), "deviceLost");
    ASSERT_NE(lost, seen.end());
    EXPECT_LT(lost - seen.begin(), std::find(seen.begin(), seen.end(), "deviceChanged sine_input") - seen.begin());
    EXPECT_TRUE(waitForDevice(QStringLiteral("sine_input")));

    // Same arguments, so the source returns under the name the capture was started with, which is
    // what lets it be chosen again.
    chosen = std::make_unique<ScopedModule>(QStringLiteral("module-sine-source"), arguments);
    ASSERT_TRUE(chosen->isLoaded());
    ASSERT_TRUE(waitForEvent("deviceChanged chosen_mic"));
    EXPECT_TRUE(waitForDevice(QStringLiteral("chosen_mic")));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "failed"), 0);
}

TEST_F(AudioCaptureLiveTest, ALongSuspensionRestartsThenFailsOnceAndResumingBringsTheSoundBack) {
    ScopedModule source(QStringLiteral("module-sine-source"), {QStringLiteral("source_name=sleepy_mic"), QStringLiteral("frequency=440")});
    ASSERT_TRUE(source.isLoaded());
    // Resumes the source on the way out, also after a failed ASSERT, which returns early. Declared
    // after `source`, it is destroyed first, while the module is still loaded.
    struct Resume {
        ~Resume() { pactl({QStringLiteral("suspend-source"), QStringLiteral("sleepy_mic"), QStringLiteral("0")}); }
    } resume;
    ASSERT_TRUE(capture->start({QStringLiteral("sleepy_mic"), false, 1, VoiceIsolationModel::highQualityVoice}));
    ASSERT_TRUE(waitForEvent("deviceChanged sleepy_mic"));
    auto sink = std::make_shared<test::CollectingSink>();
    capture->setSink(sink);
    // Sound has to arrive before the suspension, so that what follows is a loss of sound and not a
    // source that never delivered.
    ASSERT_TRUE(test::waitFor([&] { return sink->rawFrames() > 0; }));

    pactl({QStringLiteral("suspend-source"), QStringLiteral("sleepy_mic"), QStringLiteral("1")});
    ASSERT_TRUE(waitForEvent("failed"));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "failed"), 1);
    // A suspended source still exists on the server, so it counts as silent and not as lost.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "deviceLost"), 0);

    const int64_t before = sink->rawFrames();
    pactl({QStringLiteral("suspend-source"), QStringLiteral("sleepy_mic"), QStringLiteral("0")});
    // More than a second of new frames at 48 kHz has to come without another start(): the capture
    // recovers by itself after reporting the failure.
    ASSERT_TRUE(test::waitFor([&] { return sink->rawFrames() > before + 48'000; }));
    EXPECT_EQ(capture->runningDevice()->id, QStringLiteral("sleepy_mic"));
    capture->setSink(nullptr);
    log->take();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "failed"), 1);
}
