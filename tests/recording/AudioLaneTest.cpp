// The audio lane writing real movies: its track layout, pauses, late and missing microphone
// buffers, a system-audio interruption, the wait for the microphone at the stop, a queue that
// overflows, and cancelling.

#include "recording/AudioLane.h"

#include "platform/core/Logger.h"
#include "platform/support/MovieProbe.h"
#include "recording/support/SyntheticMedia.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <thread>

namespace norvale {
namespace {

using namespace platform;
using Source = AudioLane::Source;
using testing::hostNs;
using testing::kNsPerSecond;
using testing::toneAt;

constexpr int64_t kAnchor = 2'000 * kNsPerSecond;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kBufferFrames = 480;   // 10 ms

class AudioLaneTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ManualClock hostClock{kAnchor - kNsPerSecond};
    SharedRecordingClock clock{hostClock};
    SerialQueue queue{"org.norvale.Norvale.capture.audio"};
    std::vector<QString> failures;

    std::string path() const { return dir.filePath("audio.mov").toStdString(); }

    std::unique_ptr<AudioLane> openLane(bool microphone, bool systemAudio) {
        auto lane = std::make_unique<AudioLane>(path(), queue, clock, microphone, systemAudio);
        testing::Waiter<bool> opened;
        lane->open([this](const QString& stream) { failures.push_back(stream); },
                   [&](Expected<void, RecordingError> r) { opened.set(r.hasValue()); });
        EXPECT_TRUE(opened.get());
        return lane;
    }
    void start(AudioLane& lane) {
        clock.start(hostNs(kAnchor));
        queue.sync([&] { lane.start(hostNs(kAnchor)); });
    }
    // 10 ms buffers from `fromMs` to `toMs` (host time after the anchor) of the given sources.
    void feed(AudioLane& lane, int64_t fromMs, int64_t toMs, std::initializer_list<Source> sources) {
        queue.sync([&] {
            for (int64_t ms = fromMs; ms < toMs; ms += 10)
                for (Source source : sources) {
                    const int channels = source == Source::systemAudio ? 2 : 1;
                    lane.append(toneAt(kAnchor + ms * kMs, kBufferFrames, channels, ms * 48), source);
                }
        });
    }
    AudioLane::Summary finish(AudioLane& lane, int64_t stopMs) {
        testing::Waiter<AudioLane::Summary> done;
        lane.finish(hostNs(kAnchor + stopMs * kMs), [&](AudioLane::Summary s) { done.set(std::move(s)); });
        return done.get();
    }
};

TEST_F(AudioLaneTest, WritesOneTrackPerRecordedSourceWithTheRawMicrophoneNotEnabled) {
    struct Case {
        const char* name;
        bool microphone, systemAudio;
        std::vector<int> channels;
        std::vector<bool> enabled;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"microphone only", true, false, {1, 1}, {true, false}, {"microphone", "microphoneRaw"}},
        {"system audio only", false, true, {2}, {true}, {"systemAudio"}},
        {"both", true, true, {1, 1, 2}, {true, false, true}, {"microphone", "microphoneRaw", "systemAudio"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lane = openLane(c.microphone, c.systemAudio);
        feed(*lane, -200, 0, {Source::processedMicrophone});   // before the start: never written
        start(*lane);
        // Only the microphone delivers; a silent system-audio track is silence up to the stop.
        feed(*lane, 0, 500, {Source::processedMicrophone, Source::rawMicrophone});
        const auto summary = finish(*lane, 500);
        EXPECT_FALSE(summary.failed);
        ASSERT_EQ(summary.dropped.size(), c.names.size());
        for (const auto& name : c.names) EXPECT_EQ(summary.dropped.at(name), 0) << name;

        auto movie = testing::probeMovie(path());
        ASSERT_TRUE(movie);
        ASSERT_EQ(movie->streams.size(), c.channels.size());
        for (size_t t = 0; t < c.channels.size(); ++t) {
            SCOPED_TRACE(t);
            const auto& s = movie->streams[t];
            EXPECT_EQ(s.codecName, "aac");
            EXPECT_EQ(s.sampleRate, 48000);
            EXPECT_EQ(s.channels, c.channels[t]);
            EXPECT_EQ(s.isDefault, c.enabled[t]);
            EXPECT_NEAR(s.startSeconds + s.durationSeconds, 0.5, 1024.0 / 48000);
        }
    }
}

TEST_F(AudioLaneTest, KeepsTheTracksOnRecordingTimeAndRecordsTheirGaps) {
    auto lane = openLane(true, true);
    start(*lane);
    const auto bothMicrophones = {Source::processedMicrophone, Source::rawMicrophone};
    // System audio from the start; the microphone first arrives 0.4 s late.
    feed(*lane, 0, 400, {Source::systemAudio});
    feed(*lane, 400, 1000, {Source::processedMicrophone, Source::rawMicrophone, Source::systemAudio});
    // A microphone buffer 40 ms late gets silence before it; one overlapping by 50 ms is trimmed.
    feed(*lane, 1040, 1100, bothMicrophones);
    feed(*lane, 1050, 1200, bothMicrophones);
    // The screen stream fails at 1.2 s and comes back at 1.45 s; no system audio in between.
    queue.sync([&] { lane->noteSystemAudioInterruption(hostNs(kAnchor + 1200 * kMs), "screen capture restarted"); });
    queue.sync([&] { lane->endSystemAudioInterruption(hostNs(kAnchor + 1450 * kMs)); });
    feed(*lane, 1450, 1500, {Source::systemAudio});
    // Pause from 1.5 s to 2.0 s: what arrives then is cut out; a buffer straddling the start is split.
    hostClock.setNs(kAnchor + 1495 * kMs);
    ASSERT_TRUE(clock.pause());
    feed(*lane, 1200, 2000, bothMicrophones);
    feed(*lane, 1500, 2000, {Source::systemAudio});
    hostClock.setNs(kAnchor + 2000 * kMs);
    ASSERT_TRUE(clock.resume());
    // Recording 1.495 … 2.205 s for the microphone, … past 2.6 s for the system audio.
    feed(*lane, 2000, 2705, bothMicrophones);
    feed(*lane, 2000, 3105, {Source::systemAudio});

    // The microphone never reaches the stop at 2.6 s (recording time): the wait times out.
    LogCapture log;
    const MediaTime stop = hostNs(kAnchor + 2600 * kMs);
    testing::Waiter<bool> waited;
    lane->waitForMicrophone(stop, 0.25, [&] { waited.set(true); });
    EXPECT_TRUE(waited.get());
    EXPECT_EQ(log.count("The microphone didn’t reach the stop time within 0.25 s"), 1);
    const auto summary = finish(*lane, 2600);

    EXPECT_FALSE(summary.failed);
    const std::vector<SessionManifest::Gap> expected = {
        {"microphone", 0.0, 0.4, "microphone interrupted"},
        {"microphone", 2.205, 2.6, "microphone interrupted"},
        {"systemAudio", 1.2, 1.45, "screen capture restarted"},
    };
    ASSERT_EQ(summary.gaps.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(summary.gaps[i].stream, expected[i].stream);
        EXPECT_NEAR(summary.gaps[i].start, expected[i].start, 1e-6);
        EXPECT_NEAR(summary.gaps[i].end.value_or(-1), *expected[i].end, 1e-6);
        EXPECT_EQ(summary.gaps[i].reason, expected[i].reason);
    }
    EXPECT_EQ(summary.dropped, (std::map<std::string, int64_t>{{"microphone", 0}, {"microphoneRaw", 0}, {"systemAudio", 0}}));

    auto movie = testing::probeMovie(path());
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->streams.size(), 3u);
    // The microphone tracks end where their last buffer did; nothing of the pause is in them.
    for (int t : {0, 1}) EXPECT_NEAR(movie->streams[t].startSeconds + movie->streams[t].durationSeconds, 2.205, 1024.0 / 48000) << t;
    EXPECT_NEAR(movie->streams[2].startSeconds + movie->streams[2].durationSeconds, 2.6, 1024.0 / 48000);
    EXPECT_NEAR(movie->endSeconds(), 2.6, 1024.0 / 48000);
}

// The sound server goes away while the picture goes on: the screen frames that keep coming do
// not end the system-audio gap; the first system audio after the server is back does.
TEST_F(AudioLaneTest, ALostSoundServerIsASystemAudioGapUntilItsSoundReturns) {
    auto lane = openLane(true, true);
    start(*lane);
    feed(*lane, 0, 500, {Source::processedMicrophone, Source::rawMicrophone, Source::systemAudio});
    queue.sync([&] { lane->noteSystemAudioLoss(hostNs(kAnchor + 500 * kMs)); });
    for (int64_t frame = 550; frame <= 1200; frame += 50)
        queue.sync([&] { lane->endSystemAudioInterruption(hostNs(kAnchor + frame * kMs)); });
    feed(*lane, 500, 1300, {Source::processedMicrophone, Source::rawMicrophone});
    feed(*lane, 1250, 1500, {Source::processedMicrophone, Source::rawMicrophone, Source::systemAudio});
    testing::Waiter<bool> waited;
    lane->waitForMicrophone(hostNs(kAnchor + 1500 * kMs), 0.25, [&] { waited.set(true); });
    EXPECT_TRUE(waited.get());
    const auto summary = finish(*lane, 1500);
    ASSERT_EQ(summary.gaps.size(), 1u);
    EXPECT_EQ(summary.gaps[0].stream, "systemAudio");
    EXPECT_NEAR(summary.gaps[0].start, 0.5, 1e-6);
    EXPECT_NEAR(summary.gaps[0].end.value_or(-1), 1.25, 1e-6);
    EXPECT_EQ(summary.gaps[0].reason, "system audio interrupted");
}

TEST_F(AudioLaneTest, ATimestampJitterTheLaneTakesAsContinuousNeverClicks) {
    // A live microphone stamps each buffer with the host clock when it arrives: ±8 ms around
    // where the sound really continues. The file must hold the tone unbroken.
    constexpr double kToneHz = 1000;
    auto lane = openLane(true, false);
    start(*lane);
    uint32_t seed = 12345;
    queue.sync([&] {
        for (int64_t k = 0; k < 150; ++k) {
            seed = seed * 1664525u + 1013904223u;
            const int64_t jitterNs = static_cast<int64_t>(seed >> 8) % (17 * kMs) - 8 * kMs;   // -8 … +8 ms
            const int64_t ns = kAnchor + k * 10 * kMs + (k == 0 ? 0 : jitterNs);
            for (Source source : {Source::processedMicrophone, Source::rawMicrophone})
                lane->append(toneAt(ns, kBufferFrames, 1, k * kBufferFrames, kToneHz), source);
        }
    });
    const auto summary = finish(*lane, 1500);
    EXPECT_FALSE(summary.failed);
    EXPECT_TRUE(summary.gaps.empty());
    for (int track : {0, 1}) {
        SCOPED_TRACE(track);
        const auto samples = testing::decodeAudioTrack(path(), track);
        ASSERT_TRUE(samples);
        ASSERT_GT(samples->size(), 48000u);
        // The encoder's start and end are left aside; a click would be a step of a tenth or more.
        const double step = testing::largestStep(*samples, 2400, samples->size() - 2400);
        EXPECT_LT(step, 2 * testing::toneStep(kToneHz)) << "a discontinuity in the tone";
    }
}

TEST_F(AudioLaneTest, AnOverflowingQueueTurnsTheOldestSamplesIntoSilenceAndCountsDrops) {
    auto lane = openLane(true, false);
    start(*lane);
    LogCapture log;
    // Four seconds in one buffer are more than the lane may hold, however fast the writer is;
    // then sixteen more in 10 ms buffers, far more than the writer takes at once.
    queue.sync([&] { lane->append(toneAt(kAnchor, 4 * 48'000, 1, 0), Source::processedMicrophone); });
    feed(*lane, 4'000, 20'000, {Source::processedMicrophone});
    queue.sync([&] { EXPECT_LE(lane->pendingFrames(0), AudioLane::kMaxPendingFrames); });
    const auto summary = finish(*lane, 20'000);
    EXPECT_GT(summary.dropped.at("microphone"), 0);
    EXPECT_EQ(log.count("Dropped 1 microphone samples because the writer was busy"), 1);
    auto movie = testing::probeMovie(path());
    ASSERT_TRUE(movie);
    // What was given up became silence of the same length, so the track still lasts to the stop.
    EXPECT_NEAR(movie->streams[0].startSeconds + movie->streams[0].durationSeconds, 20.0, 1024.0 / 48000);
}

TEST_F(AudioLaneTest, AFileThatCannotBeWrittenFailsTheLaneOnceWithGapsToTheStop) {
    // The always-full device takes the movie's header, then refuses its first fragment.
    auto lane = std::make_unique<AudioLane>("/dev/full", queue, clock, true, true);
    testing::Waiter<bool> opened;
    lane->open([this](const QString& stream) { failures.push_back(stream); },
               [&](Expected<void, RecordingError> r) { opened.set(r.hasValue()); });
    ASSERT_TRUE(opened.get());
    start(*lane);
    bool failed = false;
    for (int64_t ms = 0; ms < 10'000 && !failed; ms += 100) {
        feed(*lane, ms, ms + 100, {Source::processedMicrophone, Source::rawMicrophone, Source::systemAudio});
        queue.sync([&] { failed = lane->hasFailed(); });
        if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(20));   // let the fragment go out
    }
    ASSERT_TRUE(failed);
    feed(*lane, 10'000, 10'500, {Source::processedMicrophone});   // nothing more is written
    const auto summary = finish(*lane, 11'000);
    EXPECT_TRUE(summary.failed);
    EXPECT_EQ(failures, std::vector<QString>{QStringLiteral("audio")});
    ASSERT_EQ(summary.gaps.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(summary.gaps[i].stream, i == 0 ? "microphone" : "systemAudio");
        EXPECT_EQ(summary.gaps[i].reason, "the file couldn’t be written");
        EXPECT_GT(summary.gaps[i].start, 1.0);   // the first fragment ends after a second
        EXPECT_NEAR(summary.gaps[i].end.value_or(-1), 11.0, 1e-9);
    }
}

TEST_F(AudioLaneTest, CancelResumesAWaiterAndLeavesNothingToWrite) {
    auto lane = openLane(true, false);
    start(*lane);
    feed(*lane, 0, 100, {Source::processedMicrophone});
    testing::Waiter<bool> waited;
    lane->waitForMicrophone(hostNs(kAnchor + 10 * kNsPerSecond), 60.0, [&] { waited.set(true); });
    queue.sync([&] { lane->cancel(); });
    EXPECT_TRUE(waited.get());
    const auto summary = finish(*lane, 1000);
    EXPECT_EQ(summary.dropped.at("microphone"), 0);
    EXPECT_TRUE(failures.empty());
}

TEST_F(AudioLaneTest, AnsweredWaitLeavesNothingForTheQueueToRunAfterTheLaneIsGone) {
    enum class Answer { microphoneReachedTheStop, laneCancelled };
    struct Case {
        const char* name;
        Answer answer;
    };
    constexpr double kLimitSeconds = 0.2;
    for (const Case& c : {Case{"the microphone reached the stop", Answer::microphoneReachedTheStop},
                          Case{"the lane was cancelled", Answer::laneCancelled}}) {
        SCOPED_TRACE(c.name);
        auto lane = openLane(true, false);
        start(*lane);
        feed(*lane, 0, 100, {Source::processedMicrophone});
        testing::Waiter<bool> waited;
        lane->waitForMicrophone(hostNs(kAnchor + 200 * kMs), kLimitSeconds, [&] { waited.set(true); });
        if (c.answer == Answer::microphoneReachedTheStop) feed(*lane, 100, 300, {Source::processedMicrophone});
        else queue.sync([&] { lane->cancel(); });
        EXPECT_TRUE(waited.get());
        finish(*lane, 200);
        lane.reset();
        // The queue outlives the lane: let it run past the wait's time limit.
        testing::Waiter<bool> pastTheLimit;
        queue.after(secondsToNs(kLimitSeconds * 2), [&] { pastTheLimit.set(true); });
        EXPECT_TRUE(pastTheLimit.get());
    }
}

}  // namespace
}  // namespace norvale
