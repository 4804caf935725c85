// The video lanes writing real movies: the frame held before the start, pauses, late frames,
// interruptions, the stop, the repeated last frame, and a camera that goes silent.

#include "recording/VideoLane.h"

#include "platform/support/MovieProbe.h"
#include "recording/WriterSettings.h"
#include "recording/support/SyntheticMedia.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <thread>

namespace norvale {
namespace {

using namespace platform;
using testing::frameAt;
using testing::hostNs;
using testing::kNsPerSecond;

constexpr int64_t kAnchor = 1'000 * kNsPerSecond;
constexpr int64_t kTenth = kNsPerSecond / 10;

class VideoLaneTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ManualClock hostClock{kAnchor - kNsPerSecond};
    SharedRecordingClock clock{hostClock};
    SerialQueue queue{"org.norvale.Norvale.capture.screen"};
    int failures = 0;

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    void open(VideoLane& lane, const VideoOutputSettings& settings) {
        testing::Waiter<bool> opened;
        lane.open(settings, [this](const QString&) { ++failures; },
                  [&](Expected<void, RecordingError> r) { opened.set(r.hasValue()); });
        ASSERT_TRUE(opened.get());
    }
    void start(VideoLane& lane) {
        clock.start(hostNs(kAnchor));
        queue.sync([&] { lane.start(hostNs(kAnchor)); });
    }
    bool append(VideoLane& lane, int64_t ns, int shade = 100) {
        bool ended = false;
        queue.sync([&] { ended = lane.append(frameAt(ns, shade)); });
        return ended;
    }
    VideoLane::Summary finish(VideoLane& lane, int64_t stopNs) {
        testing::Waiter<VideoLane::Summary> done;
        lane.finish(hostNs(stopNs), [&](VideoLane::Summary s) { done.set(std::move(s)); });
        return done.get();
    }
};

TEST_F(VideoLaneTest, ScreenLaneWritesTheTakeOnTheRecordingTimelineAcrossAPause) {
    auto lane = VideoLane::screen(path("screen.mov"), queue, clock);
    open(*lane, WriterSettings::screen(320, 240, 30));
    EXPECT_FALSE(append(*lane, kAnchor - 2 * kTenth, 10));   // held, written at the anchor
    start(*lane);
    queue.sync([&] { EXPECT_EQ(lane->lastFrameTime(), hostNs(kAnchor)); });
    for (int i = 1; i <= 5; ++i) EXPECT_FALSE(append(*lane, kAnchor + i * kTenth));
    queue.sync([&] { lane->beginInterruption(hostNs(kAnchor + 5 * kTenth + kTenth / 2), "screen capture restarted"); });
    EXPECT_TRUE(append(*lane, kAnchor + 6 * kTenth));   // closes the interruption
    for (int i = 7; i <= 9; ++i) append(*lane, kAnchor + i * kTenth);

    // Pause from 1.0 s to 1.5 s: the latest paused frame is written where the pause was cut.
    hostClock.setNs(kAnchor + 10 * kTenth);
    ASSERT_TRUE(clock.pause());
    for (int i = 10; i <= 12; ++i) EXPECT_FALSE(append(*lane, kAnchor + i * kTenth, 200 + i));
    hostClock.setNs(kAnchor + 15 * kTenth);
    ASSERT_TRUE(clock.resume());
    queue.sync([&] { lane->resume(); });
    EXPECT_FALSE(append(*lane, kAnchor + 13 * kTenth));   // late: its pause was handled
    for (int i = 16; i <= 25; ++i) append(*lane, kAnchor + i * kTenth);   // recording 1.1 … 2.0 s
    queue.sync([&] { EXPECT_EQ(lane->lastFrameTime(), hostNs(kAnchor + 20 * kTenth)); });

    const int64_t stop = kAnchor + 20 * kTenth + kTenth / 2;   // recording 2.05 s
    queue.sync([&] { lane->stop(hostNs(stop)); });
    EXPECT_FALSE(append(*lane, kAnchor + 26 * kTenth));   // at or after the stop
    const auto summary = finish(*lane, stop);

    // Anchor frame, 0.1…0.9 s, the paused frame, 1.1…2.0 s: written or counted as dropped.
    EXPECT_EQ(summary.framesWritten + summary.dropped, 1 + 9 + 1 + 10);
    EXPECT_FALSE(summary.failed);
    ASSERT_EQ(summary.gaps.size(), 1u);
    EXPECT_EQ(summary.gaps[0].stream, "screen");
    EXPECT_NEAR(summary.gaps[0].start, 0.55, 1e-9);
    EXPECT_NEAR(summary.gaps[0].end.value_or(-1), 0.6, 1e-9);
    EXPECT_EQ(summary.gaps[0].reason, "screen capture restarted");
    EXPECT_EQ(failures, 0);

    auto movie = testing::probeMovie(path("screen.mov"));
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->streams.size(), 1u);
    const auto& s = movie->streams[0];
    EXPECT_EQ(s.codecName, "hevc");
    EXPECT_EQ(s.width, 320);
    EXPECT_EQ(s.height, 240);
    EXPECT_EQ(s.colorPrimaries, "bt709");
    EXPECT_TRUE(s.isDefault);
    EXPECT_NEAR(movie->startSeconds, 0.0, 1e-3);
    EXPECT_NEAR(movie->durationSeconds, 2.05, 1.0 / 30);
}

TEST_F(VideoLaneTest, CameraThatGoesSilentGetsAGapAndNoRepeatedFrame) {
    auto lane = VideoLane::camera(path("camera.mov"), queue, clock);
    open(*lane, WriterSettings::camera(320, 240));
    start(*lane);
    queue.sync([&] {
        EXPECT_FALSE(lane->lastFrameTime());   // nothing was held before the start
        lane->beginInterruption(std::nullopt, "no frames");   // no frame yet: nothing to interrupt
    });
    for (int i = 1; i <= 10; ++i) append(*lane, kAnchor + i * kTenth);
    const auto summary = finish(*lane, kAnchor + 25 * kTenth);

    EXPECT_EQ(summary.framesWritten + summary.dropped, 10);
    ASSERT_EQ(summary.gaps.size(), 1u);
    EXPECT_EQ(summary.gaps[0], (SessionManifest::Gap{"camera", 1.0, 2.5, "camera interrupted"}));
    auto movie = testing::probeMovie(path("camera.mov"));
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->streams.size(), 1u);
    EXPECT_EQ(movie->streams[0].codecName, "h264");
    EXPECT_EQ(movie->streams[0].colorTransfer, "bt709");
    // The track begins with its first frame, 0.1 s into the movie, and lasts to the stop.
    EXPECT_NEAR(movie->streams[0].startSeconds, 0.1, 1e-3);
    EXPECT_NEAR(movie->endSeconds(), 2.5, 1.0 / 30);
}

// The stream took a frame just before the start but handed it over just after: with nothing
// held, that frame is the picture at time zero; a later one from before the start is refused.
TEST_F(VideoLaneTest, AFrameFromBeforeTheStartThatComesAfterItOpensTheMovieWhenNothingWasHeld) {
    struct Case {
        const char* name;
        bool screen;
    };
    const Case cases[] = {{"screen", true}, {"camera", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".mov";
        auto lane = c.screen ? VideoLane::screen(path(file.c_str()), queue, clock)
                             : VideoLane::camera(path(file.c_str()), queue, clock);
        open(*lane, c.screen ? WriterSettings::screen(320, 240, 30) : WriterSettings::camera(320, 240));
        start(*lane);
        queue.sync([&] { EXPECT_FALSE(lane->lastFrameTime()); });
        EXPECT_FALSE(append(*lane, kAnchor - kTenth / 2));
        queue.sync([&] { EXPECT_EQ(lane->lastFrameTime(), hostNs(kAnchor)); });
        EXPECT_FALSE(append(*lane, kAnchor - kTenth / 4));
        for (int i = 1; i <= 5; ++i) append(*lane, kAnchor + i * kTenth);
        const auto summary = finish(*lane, kAnchor + 6 * kTenth);
        EXPECT_EQ(summary.framesWritten + summary.dropped, 1 + 5);
        EXPECT_TRUE(summary.gaps.empty());
        auto movie = testing::probeMovie(path(file.c_str()));
        ASSERT_TRUE(movie);
        ASSERT_EQ(movie->streams.size(), 1u);
        EXPECT_NEAR(movie->streams[0].startSeconds, 0.0, 1e-3);
        EXPECT_NEAR(movie->endSeconds(), 0.6, 1.0 / 30);
    }
}

TEST_F(VideoLaneTest, AFileThatCannotBeWrittenBecomesAGapUpToTheStopAndOneFailureCall) {
    // The always-full device takes the movie's header, then refuses its first fragment.
    auto lane = VideoLane::screen("/dev/full", queue, clock);
    std::vector<QString> streams;
    testing::Waiter<bool> opened;
    lane->open(WriterSettings::screen(320, 240, 30), [&](const QString& stream) { streams.push_back(stream); },
               [&](Expected<void, RecordingError> r) { opened.set(r.hasValue()); });
    ASSERT_TRUE(opened.get());
    start(*lane);
    bool failed = false;
    for (int i = 1; i <= 60 && !failed; ++i) {
        append(*lane, kAnchor + i * kTenth);
        queue.sync([&] { failed = lane->hasFailed(); });
        if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(20));   // let the fragment go out
    }
    ASSERT_TRUE(failed);
    for (int i = 0; i < 5; ++i) append(*lane, kAnchor + (61 + i) * kTenth);   // nothing more is written
    const auto summary = finish(*lane, kAnchor + 70 * kTenth);
    EXPECT_TRUE(summary.failed);
    EXPECT_EQ(streams, std::vector<QString>{QStringLiteral("screen")});
    ASSERT_EQ(summary.gaps.size(), 1u);
    EXPECT_EQ(summary.gaps[0].reason, "the file couldn’t be written");
    EXPECT_GT(summary.gaps[0].start, 1.0);   // the first fragment ends after a second
    EXPECT_EQ(summary.gaps[0].end, 7.0);
}

TEST_F(VideoLaneTest, TheLastFrameIsRepeatedAtTheStopOnlyWithinTheLaneWindow) {
    struct Case { const char* name; bool screen; int64_t lastFrameBeforeStopNs; bool repeats; };
    const Case cases[] = {
        {"screen, long before", true, 3 * kNsPerSecond, true},
        {"camera, exactly one second", false, kNsPerSecond, true},
        {"camera, more than one second", false, kNsPerSecond + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleGate<int> gate(true, c.screen ? std::numeric_limits<double>::infinity() : 1.0);
        gate.start(hostNs(kAnchor));
        const MediaTime last = hostNs(kAnchor + 5 * kNsPerSecond);
        ASSERT_TRUE(gate.admit(7, last, last));
        gate.stop(hostNs(kAnchor + 5 * kNsPerSecond + c.lastFrameBeforeStopNs));
        EXPECT_EQ(gate.sampleToRepeat().has_value(), c.repeats);
    }
}

TEST(SampleGateTest, AdmitsOnlySamplesOfTheTakeInOrder) {
    SampleGate<int> gate(true, std::nullopt);
    EXPECT_FALSE(gate.admit(1, hostNs(5), hostNs(5)));
    EXPECT_FALSE(gate.admit(2, hostNs(8), hostNs(8)));
    auto held = gate.start(hostNs(10));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->first, 2);   // the latest before the start
    EXPECT_EQ(held->second, hostNs(10));
    EXPECT_FALSE(gate.start(hostNs(20)));   // a second start changes nothing
    struct Case { const char* name; int64_t start, end; bool admitted; };
    const Case cases[] = {
        {"straddles nothing, before the anchor", 4, 9, false},
        {"equal to the held sample's time", 10, 10, false},
        {"after it", 12, 12, true},
        {"duplicate", 12, 12, false},
        {"out of order", 11, 11, false},
        {"later", 15, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gate.admit(0, hostNs(c.start), hostNs(c.end)), c.admitted);
    }
    gate.stop(hostNs(30));
    gate.stop(hostNs(40));   // the earliest stop wins
    EXPECT_FALSE(gate.admit(0, hostNs(30), hostNs(31)));
    EXPECT_TRUE(gate.admit(0, hostNs(29), hostNs(29)));
    // A straddling sample is taken by a gate that has not taken anything yet.
    SampleGate<int> audio(false, std::nullopt);
    audio.start(hostNs(100));
    EXPECT_TRUE(audio.admit(0, hostNs(90), hostNs(101)));
}

TEST(VideoLaneSizeTest, OutputSidesAreEvenAndAtLeastTwo) {
    struct Case { double side; int expected; };
    const Case cases[] = {{640.5, 640}, {359.5, 360}, {641.5, 642}, {359.4, 358}, {1.2, 2}, {3.6, 4}, {0.4, 2}, {-5, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        EXPECT_EQ(VideoLane::outputDimension(c.side), c.expected);
    }
}

}  // namespace
}  // namespace norvale

