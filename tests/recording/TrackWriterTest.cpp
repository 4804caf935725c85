// The track writer over a real asset writer: creation failures, append results, drop counts
// and their log lines, and the finish with its last-samples time limit.

#include "recording/TrackWriter.h"

#include "platform/core/Logger.h"
#include "platform/support/MovieProbe.h"
#include "recording/WriterSettings.h"
#include "recording/support/SyntheticMedia.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace norvale {
namespace {

using namespace platform;
using testing::hostNs;
using testing::kNsPerSecond;
using testing::toneAt;

// Host time at which the sessions start. Times in the finished movie count from here, so a stop at
// kAnchor plus 1 s gives a movie of 1 s.
constexpr int64_t kAnchor = 500 * kNsPerSecond;

// Both tracks have the same settings and differ in name and in the last flag, which is read back
// from the movie as the stream's default mark. The names also appear in the writer's log lines.
std::vector<TrackWriter::Track> microphoneTracks() {
    return {{QStringLiteral("microphone"), MediaType::audio, WriterSettings::microphone(), true},
            {QStringLiteral("microphoneRaw"), MediaType::audio, WriterSettings::microphone(), false}};
}

class TrackWriterTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    SerialQueue queue{"org.norvale.Norvale.capture.audio"};
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    // Creates the writer on the queue it is given. A failed creation comes back as a null pointer,
    // so callers assert on it before use.
    std::shared_ptr<TrackWriter> make(const std::string& file, std::vector<TrackWriter::Track> tracks) {
        std::shared_ptr<TrackWriter> writer;
        queue.sync([&] {
            auto made = TrackWriter::create(file, std::move(tracks), queue);
            if (made) writer = *made;
        });
        return writer;
    }

    // Turns the callback into a return value by blocking the calling thread until the writer
    // reports its result. The tests call it from their own thread, not from inside the queue.
    Expected<void, RecordingError> finish(TrackWriter& writer, MediaTime stop, TrackWriter::Remaining remaining) {
        testing::Waiter<Expected<void, RecordingError>> done;
        writer.finish(stop, std::move(remaining), [&](Expected<void, RecordingError> r) { done.set(std::move(r)); });
        return done.get();
    }
};

TEST_F(TrackWriterTest, CreationFailuresBecomeCouldNotCreateFileWithTheirLogLine) {
    const std::string blocker = path("blocker");
    // Leaves an empty regular file, so a path that treats it as a folder cannot be created.
    std::fclose(std::fopen(blocker.c_str(), "w"));
    auto badSecond = microphoneTracks();
    badSecond[1].outputSettings = WriterSettings::screen(320, 240, 30);   // video settings on an audio track
    struct Case {
        const char* name;
        std::string file;
        std::vector<TrackWriter::Track> tracks;
        std::string line;   // start of the expected log line
    };
    // Both cases end in the same error, which carries the bare file name without its folder. Only
    // the log line tells them apart, and its start is enough because the rest may hold the reason.
    const Case cases[] = {
        {"a file below a regular file", blocker + "/audio.mov", microphoneTracks(), "Couldn’t create audio.mov: "},
        {"settings a track can't use", path("audio.mov"), badSecond, "audio.mov can’t use the microphoneRaw settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so the counts below start from zero.
        LogCapture log;
        queue.sync([&] {
            auto made = TrackWriter::create(c.file, c.tracks, queue);
            // Inside a lambda a fatal assertion leaves only the lambda. It still keeps
            // made.error() from being read on a success.
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error(), RecordingError::couldNotCreateFile(QStringLiteral("audio.mov")));
        });
        EXPECT_EQ(log.countContaining(c.line), 1);
        EXPECT_EQ(log.records().size(), 1u);
    }
}

TEST_F(TrackWriterTest, ATrackWhoseConverterFailsEndsThereWhileTheOthersGoOnToTheStop) {
    // Two tracks of one file; at 1.5 s the second gets sound its converter cannot take (more
    // channels than it converts). The file keeps that track to its failure and the other to
    // the stop, and the writer reports the failure.
    constexpr int64_t kMs = 1'000'000;
    // 480 frames at 48 kHz last 10 ms, so the 300 rounds below cover 3 s and round 150 falls at
    // 1.5 s.
    constexpr int64_t kFrames = 480;
    auto writer = make(path("audio.mov"), microphoneTracks());
    ASSERT_TRUE(writer);
    // Both flags begin with the value that fails the test, so they pass only if the block on the
    // queue sets them.
    bool failedTrackSeen = false;
    bool otherTrackFailed = true;
    queue.sync([&] {
        writer->startSession(hostNs(kAnchor));
        const auto append = [&](const SampleBuffer& buffer, int track) {
            // Waits for room in the track. The two failure checks end the wait for a track that
            // may never be ready again. The sleep holds the serial queue, so no other work queued
            // there runs meanwhile.
            while (!writer->isReady(track) && !writer->hasTrackFailed(track) && !writer->hasWriterFailed())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return writer->append(buffer, track);
        };
        for (int64_t k = 0; k < 300; ++k) {
            const int64_t ns = kAnchor + k * 10 * kMs;
            // Checked in all 300 rounds, so the first track must go on taking sound after the
            // second has failed.
            EXPECT_EQ(append(toneAt(ns, kFrames, 1, k * kFrames), 0), TrackWriter::AppendResult::written);
            if (k < 150) {
                append(toneAt(ns, kFrames, 1, k * kFrames), 1);
            } else if (k == 150) {
                std::vector<float> samples(static_cast<size_t>(kFrames * 100), 0.1f);
                // The result is not checked here, because the failure may only show in a later
                // append. The rounds after this one look for it.
                append(SampleBuffer::audio(AudioBuffer::fromSamples(AudioFormat::float32(48000, 100), std::move(samples)), hostNs(ns)), 1);
            } else if (!failedTrackSeen) {
                // Keeps offering normal sound until one append reports the failure, then leaves
                // the track alone.
                failedTrackSeen = append(toneAt(ns, kFrames, 1, k * kFrames), 1) == TrackWriter::AppendResult::failed;
            }
        }
        otherTrackFailed = writer->hasTrackFailed(0) || writer->hasWriterFailed();
    });
    EXPECT_TRUE(failedTrackSeen) << "the failed track still took samples";
    EXPECT_FALSE(otherTrackFailed);
    const auto finished = finish(*writer, hostNs(kAnchor + 3 * kNsPerSecond), [](int) { return std::nullopt; });
    // The finish reports an error even though the file is written and readable, as the probe below
    // shows.
    EXPECT_FALSE(finished) << "the failure was not reported";

    auto movie = testing::probeMovie(path("audio.mov"));
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->streams.size(), 2u);
    const auto end = [&](size_t t) { return movie->streams[t].startSeconds + movie->streams[t].durationSeconds; };
    // The tolerance is 2048 samples, about 43 ms or two AAC packets, because the encoded length
    // comes in packets of 1024 samples.
    EXPECT_NEAR(end(0), 3.0, 2048.0 / 48000) << "the track that kept working";
    EXPECT_NEAR(end(1), 1.5, 2048.0 / 48000) << "the failed track";
}

TEST_F(TrackWriterTest, AppendsOnlyInsideTheSessionAndCountsDropsPerTrack) {
    auto writer = make(path("audio.mov"), microphoneTracks());
    ASSERT_TRUE(writer);
    LogCapture log;
    queue.sync([&] {
        EXPECT_EQ(writer->append(toneAt(kAnchor, 480), 0), TrackWriter::AppendResult::notWritten);
        // A sample refused before the session starts is not a drop. Drops are counted through
        // noteDrop().
        EXPECT_EQ(writer->droppedCounts(), (std::vector<int64_t>{0, 0}));
        writer->startSession(hostNs(kAnchor));
        EXPECT_TRUE(writer->isReady(0));
        EXPECT_EQ(writer->append(toneAt(kAnchor, 480), 0), TrackWriter::AppendResult::written);
        // Of these 200 drops only the 1st, 100th and 200th are logged, so a busy writer doesn't
        // flood the log. The other track has its own count and logs its own first drop.
        for (int i = 0; i < 200; ++i) writer->noteDrop(0);
        writer->noteDrop(1);
        EXPECT_EQ(writer->droppedCounts(), (std::vector<int64_t>{200, 1}));
    });
    const char* logged[] = {"Dropped 1 microphone samples because the writer was busy",
                            "Dropped 100 microphone samples because the writer was busy",
                            "Dropped 200 microphone samples because the writer was busy",
                            "Dropped 1 microphoneRaw samples because the writer was busy"};
    for (const char* line : logged) EXPECT_EQ(log.count(line), 1) << line;
    EXPECT_EQ(log.countContaining("Dropped 2 microphone"), 0);
    EXPECT_EQ(log.countContaining("Dropped 99 microphone"), 0);
    EXPECT_TRUE(finish(*writer, hostNs(kAnchor + kNsPerSecond), [](int) { return std::nullopt; }));
    queue.sync([&] {
        // Finished: appends are refused without counting, and the session never starts again.
        EXPECT_FALSE(writer->isReady(0));
        // The time lies half a second into the one-second session, so the refusal comes from the
        // finish and not from the time.
        EXPECT_EQ(writer->append(toneAt(kAnchor + kNsPerSecond / 2, 480), 0), TrackWriter::AppendResult::notWritten);
        writer->startSession(hostNs(kAnchor));
        EXPECT_EQ(writer->droppedCounts(), (std::vector<int64_t>{200, 1}));
    });
}

TEST_F(TrackWriterTest, FinishWritesTheRemainingSamplesAndEndsTheMovieAtTheStopTime) {
    struct Case {
        const char* name;
        bool startsSession;
        int remainingBuffers;   // 100 ms each, from the anchor
        double stopSeconds;
    };
    // Twelve buffers of 100 ms reach 1.2 s, past the stop at 1.1 s, so the first case also checks
    // that the surplus is cut off. The other two must still give a readable movie with both
    // streams.
    const Case cases[] = {
        {"remaining samples up to the stop", true, 12, 1.1},
        {"nothing remaining", true, 0, 0.5},
        {"session never started", false, 3, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use one path, so creation must also succeed where the previous case left its
        // file.
        auto writer = make(path("audio.mov"), microphoneTracks());
        ASSERT_TRUE(writer);
        if (c.startsSession) queue.sync([&] { writer->startSession(hostNs(kAnchor)); });
        int given[2] = {0, 0};
        auto result = finish(*writer, hostNs(kAnchor + static_cast<int64_t>(c.stopSeconds * kNsPerSecond)),
                             [&](int track) -> std::optional<SampleBuffer> {
                                 // An empty result tells the writer that this track has no more
                                 // samples. Each track is counted on its own, since the writer
                                 // asks for them separately.
                                 if (given[track] == c.remainingBuffers) return std::nullopt;
                                 const int i = given[track]++;
                                 return toneAt(kAnchor + i * kNsPerSecond / 10, 4800, 1, i * 4800);
                             });
        EXPECT_TRUE(result);
        auto movie = testing::probeMovie(path("audio.mov"));
        ASSERT_TRUE(movie);
        ASSERT_EQ(movie->streams.size(), 2u);
        EXPECT_TRUE(movie->streams[0].isDefault);
        EXPECT_FALSE(movie->streams[1].isDefault);
        // Durations are compared only where samples were written, to within one AAC packet: 1024
        // samples, about 21 ms.
        if (c.startsSession && c.remainingBuffers > 0) {
            EXPECT_NEAR(movie->streams[0].durationSeconds, c.stopSeconds, 1024.0 / 48000);
            EXPECT_NEAR(movie->streams[1].durationSeconds, c.stopSeconds, 1024.0 / 48000);
        }
    }
}

TEST_F(TrackWriterTest, AFlushThatNeverEndsGoesOnAfterTheTimeLimitAndStillFinishesTheFile) {
    auto writer = make(path("audio.mov"), microphoneTracks());
    ASSERT_TRUE(writer);
    queue.sync([&] { writer->startSession(hostNs(kAnchor)); });
    LogCapture log;
    // Track 1 always has one more buffer (the same stretch again, which the writer trims away).
    auto result = finish(*writer, hostNs(kAnchor + kNsPerSecond), [&](int track) -> std::optional<SampleBuffer> {
        // Track 0 is done at once, so only track 1 keeps the flush going.
        if (track == 0) return std::nullopt;
        return toneAt(kAnchor, 480);
    });
    // Running out of time counts as a success: the log line is the only sign of it, and the file
    // is still completed.
    EXPECT_TRUE(result);
    EXPECT_EQ(log.count("audio.mov didn’t take its last samples in time"), 1);
    EXPECT_TRUE(testing::probeMovie(path("audio.mov")));
}

TEST_F(TrackWriterTest, FinishAfterCancelFailsWithoutWritingMore) {
    auto writer = make(path("audio.mov"), microphoneTracks());
    ASSERT_TRUE(writer);
    queue.sync([&] {
        writer->startSession(hostNs(kAnchor));
        // Cancelled right after the session starts, so the refusals below come from the cancel and
        // not from a missing session.
        writer->cancel();
        EXPECT_FALSE(writer->isReady(0));
        EXPECT_EQ(writer->append(toneAt(kAnchor, 480), 0), TrackWriter::AppendResult::notWritten);
    });
    int asked = 0;
    auto result = finish(*writer, hostNs(kAnchor + kNsPerSecond), [&](int) -> std::optional<SampleBuffer> {
        ++asked;
        return std::nullopt;
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RecordingError::couldNotCreateFile(QStringLiteral("audio.mov")));
    // The writer must not ask for remaining samples once it is cancelled, since there is no file
    // left to take them.
    EXPECT_EQ(asked, 0);
}

TEST(WriterSettingsTest, ScreenBitRateFollowsThePixelRateWithinItsLimits) {
    struct Case { const char* name; int width, height, fps; int64_t bitRate; };
    // The rate is 0.05 bit per pixel, kept between 10 and 40 Mbit/s. 4K30 has 248,832,000 pixels a
    // second and gets 12,441,600. 1080p60 would get 6,220,800 and is raised to the minimum, while
    // 5K60 would get 44,236,800 and is lowered to the maximum.
    const Case cases[] = {
        {"1080p60", 1920, 1080, 60, 10'000'000},       {"720p30", 1280, 720, 30, 10'000'000},
        {"4K30", 3840, 2160, 30, 12'441'600},          {"4K60", 3840, 2160, 60, 24'883'200},
        {"5K60", 5120, 2880, 60, 40'000'000},          {"6K60", 6016, 3384, 60, 40'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WriterSettings::screenBitRate(c.width, c.height, c.fps), c.bitRate);
        // The settings must carry the same rate as the function that computes it.
        EXPECT_EQ(WriterSettings::screen(c.width, c.height, c.fps).compression.averageBitRate, c.bitRate);
    }
}

TEST(WriterSettingsTest, TheEncoderNeverSeesAFrameRateOutsideOneTo240) {
    struct Case { const char* name; int stored; int expected; };
    // Stored rates are clamped, not rejected: 0 and -30 become 1, and 1000 becomes 240.
    const Case cases[] = {{"zero", 0, 1}, {"negative", -30, 1}, {"sixty", 60, 60}, {"too high", 1000, 240}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WriterSettings::screen(1920, 1080, c.stored).compression.expectedSourceFrameRate, c.expected);
    }
    const auto camera = WriterSettings::camera(1280, 720);
    EXPECT_EQ(camera.codec, VideoCodec::h264);
    EXPECT_EQ(camera.compression.averageBitRate, 6'000'000);
    EXPECT_EQ(camera.compression.profileLevel, VideoProfileLevel::h264HighAutoLevel);
    // Compares the whole structure, so a change to the format, sample rate, channel count or bit
    // rate fails here. The microphone is mono and the system audio stereo.
    EXPECT_EQ(WriterSettings::microphone(), (AudioOutputSettings{kAudioFormatMPEG4AAC, 48000, 1, 128'000}));
    EXPECT_EQ(WriterSettings::systemAudio(), (AudioOutputSettings{kAudioFormatMPEG4AAC, 48000, 2, 192'000}));
}

}  // namespace
}  // namespace norvale

