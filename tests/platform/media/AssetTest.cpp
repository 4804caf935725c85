// Reading movies back: tracks, enabled flags, sizes and durations, decoded samples, and the
// rewrite of a fragmented movie into a plain one.

#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/core/Logger.h"
#include "platform/media/MovieRewriter.h"
#include "platform/support/MovieProbe.h"
#include "support/FifoRelease.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace norvale::platform {
namespace {

constexpr int64_t kAnchorNs = 3'000 * 1'000'000'000LL;
MediaTime ns(int64_t v) { return MediaTime(v, 1'000'000'000); }

void appendWhenReady(AssetWriterInput& input, const SampleBuffer& sample) {
    while (!input.isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(input.append(sample));
}

// A saturated colour (B, G, R, A): read back with the wrong matrix it is many levels off.
constexpr uint8_t kColour[4] = {40, 90, 200, 255};

// A 320×240 picture at a bit rate high enough to keep kColour's levels.
VideoOutputSettings smallVideo() {
    VideoOutputSettings video;
    video.width = 320;
    video.height = 240;
    video.compression.averageBitRate = 10'000'000;
    return video;
}

// One second of kColour: a 320×240 HEVC track at 30 fps, an enabled and a disabled mono AAC track.
void writeMovie(const std::string& path) {
    auto writer = AssetWriter::create(path);
    ASSERT_TRUE(writer);
    auto picture = std::make_shared<AssetWriterInput>(MediaType::video, smallVideo());
    auto sound = std::make_shared<AssetWriterInput>(MediaType::audio, AudioOutputSettings{});
    auto raw = std::make_shared<AssetWriterInput>(MediaType::audio, AudioOutputSettings{});
    raw->setMarkedEnabled(false);
    for (auto& input : {picture, sound, raw}) (*writer)->add(input);
    ASSERT_TRUE((*writer)->startWriting());
    (*writer)->startSession(ns(kAnchorNs));
    for (int i = 0; i < 30; ++i) {
        PixelBuffer pixels = PixelBuffer::create(PixelFormat::bgra, 320, 240);
        for (int y = 0; y < 240; ++y) {
            uint8_t* row = pixels.planeData(0) + static_cast<size_t>(y) * pixels.bytesPerRow(0);
            for (int x = 0; x < 320; ++x) std::memcpy(row + 4 * x, kColour, 4);
        }
        appendWhenReady(*picture, SampleBuffer::video(pixels, ns(kAnchorNs + i * 33'333'333LL)));
    }
    for (int i = 0; i < 100; ++i)
        for (auto* input : {sound.get(), raw.get()})
            appendWhenReady(*input, SampleBuffer::audio(AudioBuffer::fromSamples(AudioFormat::float32(48000, 1),
                                                                                  std::vector<float>(480, 0.1f)),
                                                        ns(kAnchorNs + i * 10'000'000LL)));
    (*writer)->endSession(ns(kAnchorNs + 1'000'000'000));
    std::promise<void> done;
    (*writer)->finishWriting([&] { done.set_value(); });
    done.get_future().get();
    ASSERT_EQ((*writer)->status(), AssetWriterStatus::completed);
}

// Half a second of 60 fps HEVC (or `frames` of it, 37 at most), frame i a flat grey of
// level(i), so every frame tells its index. A live writer puts a key frame every 30.
constexpr int kFrames60 = 30;
int level(int frame) { return 30 + 6 * frame; }
void writeSixtyFpsMovie(const std::string& path, int frames = kFrames60) {
    auto writer = AssetWriter::create(path);
    ASSERT_TRUE(writer);
    VideoOutputSettings video;
    video.width = 160;
    video.height = 120;
    video.compression.averageBitRate = 10'000'000;
    auto picture = std::make_shared<AssetWriterInput>(MediaType::video, video);
    (*writer)->add(picture);
    ASSERT_TRUE((*writer)->startWriting());
    (*writer)->startSession(ns(kAnchorNs));
    for (int i = 0; i < frames; ++i) {
        PixelBuffer pixels = PixelBuffer::create(PixelFormat::bgra, 160, 120);
        std::memset(pixels.planeData(0), level(i), static_cast<size_t>(pixels.bytesPerRow(0) * 120));
        appendWhenReady(*picture, SampleBuffer::video(pixels, ns(kAnchorNs) + MediaTime(i, 60).convertScale(1'000'000'000)));
    }
    (*writer)->endSession(ns(kAnchorNs) + MediaTime(frames, 60).convertScale(1'000'000'000));
    std::promise<void> done;
    (*writer)->finishWriting([&] { done.set_value(); });
    done.get_future().get();
    ASSERT_EQ((*writer)->status(), AssetWriterStatus::completed);
}

// The frame index a decoded picture's grey level stands for.
int frameOfLevel(const SampleBuffer& sample) {
    return static_cast<int>(std::lround((sample.pixelBuffer().planeData(0)[0] - 30) / 6.0));
}

class AssetTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string path(const QString& name) const { return dir.filePath(name).toStdString(); }
    // Writes and opens a 60 fps movie of `frames` frames (key frames every 30): `sixty` and its
    // video track `sixtyTrack`.
    void openSixtyFpsMovie(int frames = kFrames60) {
        writeSixtyFpsMovie(path("sixty.mov"), frames);
        auto asset = Asset::open(path("sixty.mov"));
        ASSERT_TRUE(asset);
        sixty = *asset;
        sixtyTrack = sixty->tracks(MediaType::video).front();
    }
    std::shared_ptr<const Asset> sixty;
    AssetTrack sixtyTrack;
};

TEST_F(AssetTest, ListsTracksWithTheirIdentifiersFlagsSizesAndDurations) {
    writeMovie(path("movie.mov"));
    auto asset = Asset::open(path("movie.mov"));
    ASSERT_TRUE(asset);
    const auto& tracks = (*asset)->tracks();
    ASSERT_EQ(tracks.size(), 3u);
    struct Expect { int id; MediaType type; bool enabled; };
    const Expect expected[] = {{1, MediaType::video, true}, {2, MediaType::audio, true}, {3, MediaType::audio, false}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tracks[i].trackId, expected[i].id);
        EXPECT_EQ(tracks[i].mediaType, expected[i].type);
        EXPECT_EQ(tracks[i].isEnabled, expected[i].enabled);
    }
    EXPECT_EQ(tracks[0].naturalSize, (Size{320, 240}));
    EXPECT_EQ(tracks[1].sampleRateHz, 48000);
    EXPECT_EQ((*asset)->tracks(MediaType::audio).size(), 2u);
    EXPECT_NEAR((*asset)->duration().seconds(), 1.0, 1.0 / 30);
    EXPECT_TRUE((*asset)->containsFragments());

    // Decoded samples: every frame as BGRA, about a second of sound.
    auto pictures = AssetReader::create(**asset, tracks[0]);
    ASSERT_TRUE(pictures);
    int frames = 0;
    while (auto sample = (*pictures)->copyNextSampleBuffer()) {
        ASSERT_EQ(sample->pixelBuffer().format(), PixelFormat::bgra);
        const uint8_t* pixel = sample->pixelBuffer().planeData(0) + 120 * sample->pixelBuffer().bytesPerRow(0) + 4 * 160;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], kColour[c], 4) << "channel " << c;
        ++frames;
    }
    EXPECT_FALSE((*pictures)->error());
    EXPECT_EQ(frames, 30);
    auto sound = AssetReader::create(**asset, tracks[1]);
    ASSERT_TRUE(sound);
    int64_t soundFrames = 0;
    while (auto sample = (*sound)->copyNextSampleBuffer()) soundFrames += sample->numSamples();
    EXPECT_NEAR(static_cast<double>(soundFrames), 48000, 2048);
}

// 1/60 s is no whole number of nanoseconds: a frame time rounded to them lies after the frame's
// exact start, and a read from that start would show the frame before.
TEST_F(AssetTest, EveryFrameOfASixtyFpsMovieHasItsExactTimeAndShowsFromIt) {
    ASSERT_NO_FATAL_FAILURE(openSixtyFpsMovie());
    const AssetTrack track = sixtyTrack;
    EXPECT_EQ(track.duration, MediaTime(kFrames60, 60));

    auto all = AssetReader::create(*sixty, track);
    ASSERT_TRUE(all);
    int index = 0;
    while (auto sample = (*all)->copyNextSampleBuffer()) {
        SCOPED_TRACE(index);
        EXPECT_EQ(sample->presentationTime(), MediaTime(index, 60)) << sample->presentationTime().debugDescription();
        EXPECT_EQ(frameOfLevel(*sample), index);
        ++index;
    }
    EXPECT_EQ(index, kFrames60);

    // From a frame's exact start and from the middle of it, the reader gives that frame and
    // then every later one in turn.
    for (int i = 0; i < kFrames60; ++i) {
        for (const MediaTime& start : {MediaTime(i, 60), MediaTime(2 * i + 1, 120)}) {
            SCOPED_TRACE(start.debugDescription());
            auto from = AssetReader::create(*sixty, track, {start, false});
            ASSERT_TRUE(from);
            auto first = (*from)->copyNextSampleBuffer();
            ASSERT_TRUE(first);
            EXPECT_EQ(frameOfLevel(*first), i) << "the frame showing there";
            EXPECT_EQ(first->presentationTime(), MediaTime(i, 60));
            int next = i + 1;
            while (auto sample = (*from)->copyNextSampleBuffer()) {
                EXPECT_EQ(sample->presentationTime(), MediaTime(next, 60));
                EXPECT_EQ(frameOfLevel(*sample), next);
                ++next;
            }
            EXPECT_EQ(next, kFrames60);
        }
    }
}

// One reader moved about by draining seeks, as the preview's long jumps move it: the frame
// showing at each start, then every later one in turn as it decodes again from the key frame;
// an interruption of that decoding gives nothing, and reading on gives the next frame all the same.
TEST_F(AssetTest, AReaderMovedByDrainingSeeksGivesTheFrameThereAndEveryOneAfter) {
    constexpr int kFrames = 36;   // key frames at 0 and 30
    ASSERT_NO_FATAL_FAILURE(openSixtyFpsMovie(kFrames));
    const AssetTrack track = sixtyTrack;
    bool interrupt = false;
    AssetReader::Options options;
    options.interrupted = [&] { return interrupt; };
    auto reader = AssetReader::create(*sixty, track, options);
    ASSERT_TRUE(reader);

    struct Start { MediaTime at; int frame; };
    const Start starts[] = {{MediaTime(33, 60), 33}, {MediaTime(5, 120), 2}, {MediaTime(29, 60), 29}, {MediaTime(30, 60), 30},
                            {MediaTime(0, 60), 0},   {MediaTime(71, 120), 35}, {MediaTime(17, 60), 17}};
    for (const Start& s : starts) {
        SCOPED_TRACE(s.at.debugDescription());
        ASSERT_TRUE((*reader)->seek(s.at, true));
        auto first = (*reader)->copyNextSampleBuffer();
        ASSERT_TRUE(first);
        EXPECT_EQ(frameOfLevel(*first), s.frame) << "the frame showing there";
        EXPECT_EQ(first->presentationTime(), MediaTime(s.frame, 60));
        if (s.frame + 1 < kFrames) {
            interrupt = true;
            EXPECT_FALSE((*reader)->copyNextSampleBuffer()) << "interrupted while decoding again";
            EXPECT_FALSE((*reader)->error());
            interrupt = false;
        }
        int next = s.frame + 1;
        while (auto sample = (*reader)->copyNextSampleBuffer()) {
            EXPECT_EQ(sample->presentationTime(), MediaTime(next, 60));
            EXPECT_EQ(frameOfLevel(*sample), next);
            ++next;
        }
        EXPECT_EQ(next, kFrames);
        EXPECT_FALSE((*reader)->error());
    }
}

// The frames a reader decoded last are had again without moving it: each one kept that a later
// one follows, at its own time and inside it; none that has gone out of the kept ones, none after
// a seek, and reading on goes on from where the reader stood.
TEST_F(AssetTest, TheFramesDecodedLastAreHadAgainWithoutMovingTheReader) {
    constexpr int kFrames = 36;   // key frames at 0 and 30
    ASSERT_NO_FATAL_FAILURE(openSixtyFpsMovie(kFrames));
    const AssetTrack track = sixtyTrack;
    AssetReader::Options options;
    options.framesKept = 5;
    auto reader = AssetReader::create(*sixty, track, options);
    ASSERT_TRUE(reader);
    // Passed over on the way to 20 and past the key frame to 32, never converted, then 33 read.
    ASSERT_TRUE((*reader)->seek(MediaTime(20, 60)));
    ASSERT_TRUE((*reader)->copyNextSampleBuffer());
    (*reader)->skipTo(MediaTime(32, 60));
    ASSERT_TRUE((*reader)->copyNextSampleBuffer());
    ASSERT_TRUE((*reader)->copyNextSampleBuffer());   // 33: kept are 29 ... 33

    struct Case { MediaTime at; std::optional<int> frame; };
    const Case cases[] = {{MediaTime(29, 60), 29}, {MediaTime(61, 120), 30}, {MediaTime(32, 60), 32},
                          {MediaTime(28, 60), std::nullopt}, {MediaTime(33, 60), std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at.debugDescription());
        std::optional<SampleBuffer> recent = (*reader)->recentFrame(c.at);
        ASSERT_EQ(recent.has_value(), c.frame.has_value());
        if (!recent) continue;
        EXPECT_EQ(frameOfLevel(*recent), *c.frame);
        EXPECT_EQ(recent->presentationTime(), MediaTime(*c.frame, 60));
    }
    auto next = (*reader)->copyNextSampleBuffer();
    ASSERT_TRUE(next);
    EXPECT_EQ(frameOfLevel(*next), 34);

    ASSERT_TRUE((*reader)->seek(MediaTime(10, 60)));
    EXPECT_FALSE((*reader)->recentFrame(MediaTime(31, 60)));
}

// Only a movie file itself is ever read: a FIFO named like a movie fails at once, and a link is
// never followed to the movie it names.
TEST_F(AssetTest, OpensOnlyAMovieFileItselfAndNeverWaits) {
    writeMovie(path("movie.mov"));
    ASSERT_EQ(::mkfifo(path("fifo.mov").c_str(), 0644), 0);
    ASSERT_EQ(::symlink(path("movie.mov").c_str(), path("link.mov").c_str()), 0);
    struct Case {
        const char* name;
        QString file;
        bool opens;
    };
    const Case cases[] = {{"the movie", "movie.mov", true}, {"a FIFO", "fifo.mov", false}, {"a link to the movie", "link.mov", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Expected<std::shared_ptr<const Asset>, MediaError>> asset;
        EXPECT_TRUE(testing::endsWithoutWaitingOnFifos([&] { asset = Asset::open(path(c.file)); }, {path("fifo.mov")}))
            << "opening waited";
        ASSERT_TRUE(asset);
        ASSERT_EQ(asset->hasValue(), c.opens);
        if (c.opens) {
            EXPECT_EQ((**asset)->tracks().size(), 3u);
            EXPECT_EQ((**asset)->path(), path(c.file));
        }
    }
}

TEST_F(AssetTest, RewriteTurnsAFragmentedMovieIntoAPlainOneAndRefusesWhatIsNoMovie) {
    writeMovie(path("fragmented.mov"));
    writeMovie(path("plain.mov"));
    ASSERT_TRUE(rewriteMovie(path("plain.mov")));   // now plain: a second rewrite leaves it as it is
    QFile text(QString::fromStdString(path("text.mov")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a movie");
    text.close();
    struct Case {
        const char* name;
        QString file;
        bool hasDuration;
        int openLogLines;
    };
    const Case cases[] = {
        {"fragmented", "fragmented.mov", true, 0},
        {"already plain", "plain.mov", true, 0},
        {"missing", "missing.mov", false, 0},
        {"not a movie", "text.mov", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto duration = rewriteMovie(path(c.file));
        EXPECT_EQ(duration.has_value(), c.hasDuration);
        if (duration) {
            EXPECT_NEAR(duration->seconds(), 1.0, 1.0 / 30);
        }
        EXPECT_EQ(log.countContaining(QStringLiteral("Couldn’t open %1: ").arg(c.file).toStdString()), c.openLogLines);
        if (!c.hasDuration) continue;
        auto asset = Asset::open(path(c.file));
        ASSERT_TRUE(asset);
        EXPECT_FALSE((*asset)->containsFragments());
        ASSERT_EQ((*asset)->tracks().size(), 3u);
        EXPECT_FALSE((*asset)->tracks()[2].isEnabled);
    }
    // No temporary file is left beside the movies.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(".recovering").size(), 0);
}

// A rewrite keeps each picture as long as it lasted, the last one included (a still ending long
// after its last change keeps its whole length), and the sound as long as it was.
TEST_F(AssetTest, RewriteKeepsEveryPicturesDurationTheLastOneIncluded) {
    const std::string file = path("still-ending.mov");
    constexpr int64_t kPicturesNs[] = {0, 100'000'000, 450'000'000, 500'000'000, 1'200'000'000};
    constexpr int64_t kEndNs = 2'315'000'000;
    {
        auto writer = AssetWriter::create(file);
        ASSERT_TRUE(writer);
        auto picture = std::make_shared<AssetWriterInput>(MediaType::video, smallVideo());
        auto sound = std::make_shared<AssetWriterInput>(MediaType::audio, AudioOutputSettings{});
        for (auto& input : {picture, sound}) (*writer)->add(input);
        ASSERT_TRUE((*writer)->startWriting());
        (*writer)->startSession(ns(kAnchorNs));
        int shade = 0;
        for (const int64_t t : kPicturesNs) {
            PixelBuffer pixels = PixelBuffer::create(PixelFormat::bgra, 320, 240);
            std::memset(pixels.planeData(0), 30 * ++shade, static_cast<size_t>(pixels.bytesPerRow(0) * 240));
            appendWhenReady(*picture, SampleBuffer::video(pixels, ns(kAnchorNs + t)));
        }
        for (int64_t t = 0; t < kEndNs; t += 10'000'000)
            appendWhenReady(*sound, SampleBuffer::audio(AudioBuffer::fromSamples(AudioFormat::float32(48000, 1),
                                                                                  std::vector<float>(480, 0.1f)),
                                                        ns(kAnchorNs + t)));
        for (auto& input : {picture, sound}) input->markAsFinished();
        (*writer)->endSession(ns(kAnchorNs + kEndNs));
        std::promise<void> finished;
        (*writer)->finishWriting([&] { finished.set_value(); });
        finished.get_future().wait();
        ASSERT_EQ((*writer)->status(), AssetWriterStatus::completed);
    }
    const auto before = testing::probeMovie(file);
    ASSERT_TRUE(before);
    const auto duration = rewriteMovie(file);
    ASSERT_TRUE(duration);
    EXPECT_NEAR(duration->seconds(), kEndNs / 1e9, 1e-3);
    const auto after = testing::probeMovie(file);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->streams.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto end = [i](const testing::ProbedMovie& m) { return m.streams[i].startSeconds + m.streams[i].durationSeconds; };
        EXPECT_NEAR(end(*after), end(*before), 1e-3) << i;
        EXPECT_NEAR(end(*after), kEndNs / 1e9, 1e-3) << i;
    }
    const auto packets = testing::probeVideoPackets(file);
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), std::size(kPicturesNs));
    for (size_t i = 0; i < packets->size(); ++i) {
        const double until = i + 1 < packets->size() ? kPicturesNs[i + 1] / 1e9 : kEndNs / 1e9;
        EXPECT_NEAR((*packets)[i].ptsSeconds, kPicturesNs[i] / 1e9, 1e-3) << i;
        EXPECT_NEAR((*packets)[i].ptsSeconds + (*packets)[i].durationSeconds, until, 1e-3) << i;
    }
}

TEST_F(AssetTest, AMovieCutOffBeforeItsFirstFragmentStillCountsAsFragmented) {
    writeMovie(path("movie.mov"));
    QFile movie(QString::fromStdString(path("movie.mov")));
    ASSERT_TRUE(movie.open(QIODevice::ReadWrite));
    const QByteArray bytes = movie.readAll();
    const qsizetype firstFragment = bytes.indexOf("moof") - 4;
    ASSERT_GT(firstFragment, 0);
    ASSERT_TRUE(movie.resize(firstFragment));   // only the file type and the movie header are left
    movie.close();
    auto asset = Asset::open(path("movie.mov"));
    ASSERT_TRUE(asset);
    EXPECT_TRUE((*asset)->containsFragments());
}

TEST_F(AssetTest, RewriteFailsCleanlyWhenTheFolderCannotTakeTheTemporaryFile) {
    writeMovie(path("movie.mov"));
    // The temporary name is taken by a directory, which an exclusive creation never replaces.
    ASSERT_TRUE(QDir(dir.path()).mkdir(".movie.mov.recovering.mov"));
    const auto before = Asset::open(path("movie.mov"));
    ASSERT_TRUE(before);
    LogCapture log;
    // The movie still plays in fragments: its duration comes back, as loaded before the rewrite.
    EXPECT_EQ(rewriteMovie(path("movie.mov")), std::optional<MediaTime>((*before)->duration()));
    EXPECT_EQ(log.countContaining("Couldn’t rewrite movie.mov: "), 1);
    auto asset = Asset::open(path("movie.mov"));
    ASSERT_TRUE(asset);
    EXPECT_TRUE((*asset)->containsFragments());   // the original is untouched
}

}  // namespace
}  // namespace norvale::platform

