// The asset writer on FFmpeg: real movies read back with ffprobe.

#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/MovieBoxScan.h"
#include "platform/core/SerialQueue.h"
#include "platform/support/MovieProbe.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace norvale::platform {
namespace {

// Writes short movies through AssetWriter from made-up pictures and tones, then checks files with
// a probe or by decoding them through AssetReader. A movie is made in a fixed order: create the
// writer, add inputs, startWriting, startSession, append samples, mark the inputs finished and end
// the session, then finishAndWait. Sample times count from kAnchorNs, 1000 s on the source clock,
// while the times read back count from zero, so a writer that failed to subtract the session start
// would show at once. Live behaviour is checked by copying the file while it is still being
// written.
constexpr int64_t kAnchorNs = 1'000 * 1'000'000'000LL;

// Bit rate and profile follow the codec, and 30 fps is assumed; a test that needs another rate,
// scaling or frame reordering changes the result afterwards. Sizes pass through unchecked, which
// lets the refusal test build widths of 321 and 0.
VideoOutputSettings videoSettings(VideoCodec codec, int width, int height) {
    VideoOutputSettings s;
    s.codec = codec;
    s.width = width;
    s.height = height;
    s.compression.averageBitRate = codec == VideoCodec::hevc ? 10'000'000 : 6'000'000;
    s.compression.expectedSourceFrameRate = 30;
    s.compression.profileLevel = codec == VideoCodec::hevc ? VideoProfileLevel::hevcMainAutoLevel
                                                           : VideoProfileLevel::h264HighAutoLevel;
    return s;
}

SampleBuffer frameAt(PixelFormat format, int width, int height, int64_t ns, int shade) {
    PixelBuffer pixels = PixelBuffer::create(format, width, height);
    // Every plane gets the same byte, chroma included, so an NV12 frame changes colour as well as
    // brightness with the shade. Where the decoded shade matters the tests use grayPicture
    // instead. The fill covers whole rows with their padding.
    for (int p = 0; p < pixels.planeCount(); ++p)
        std::memset(pixels.planeData(p), shade & 0xff, static_cast<size_t>(pixels.bytesPerRow(p) * pixels.planeHeight(p)));
    return SampleBuffer::video(pixels, MediaTime(ns, 1'000'000'000));
}

SampleBuffer toneAt(int channels, int64_t frames, int64_t ns, bool interleaved = true) {
    std::vector<float> samples(static_cast<size_t>(frames * channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            // The phase restarts at zero in each buffer. 480 frames hold 4.4 periods of 440 Hz, so
            // consecutive buffers do not join smoothly; that is enough for checks of track layout
            // and length, while silenceThenTone serves those of timing.
            const float v = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
            // Interleaved samples step by channel within a frame, planar ones keep a whole channel
            // together. With 2 channels and 480 frames, frame 3 of channel 1 lands at index 7
            // interleaved and at 483 planar.
            samples[static_cast<size_t>(interleaved ? i * channels + c : c * frames + i)] = v;
        }
    return SampleBuffer::audio(AudioBuffer::fromSamples(AudioFormat::float32(48000, channels, interleaved), std::move(samples)),
                               MediaTime(ns, 1'000'000'000));
}

// A plain grey 4:2:0 picture.
PixelBuffer grayPicture(int luma, int width = 320, int height = 240) {
    PixelBuffer pixels = PixelBuffer::create(PixelFormat::nv12, width, height);
    std::memset(pixels.planeData(0), luma, static_cast<size_t>(pixels.bytesPerRow(0) * pixels.planeHeight(0)));
    // 128 is the neutral chroma value, so the picture has no colour and its decoded green depends
    // on the luma alone.
    std::memset(pixels.planeData(1), 128, static_cast<size_t>(pixels.bytesPerRow(1) * pixels.planeHeight(1)));
    return pixels;
}

// The green of a decoded picture's middle, which follows a grey picture's luma.
int middleGreen(const PixelBuffer& decoded) {
    // The reader's pictures are addressed as four bytes a pixel with green at offset 1. For
    // 320×240 this reads row 120, byte 160 * 4 + 1 = 641. Going by bytesPerRow rather than the
    // width allows for padded rows.
    return decoded.planeData(0)[static_cast<size_t>(decoded.height() / 2) * static_cast<size_t>(decoded.bytesPerRow(0)) +
                                static_cast<size_t>(decoded.width() / 2) * 4 + 1];
}

// Appends, waiting for readiness: these tests want every sample in the file.
void appendWhenReady(AssetWriterInput& input, const SampleBuffer& sample) {
    while (!input.isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // An input is not ready before startWriting, so this helper belongs after it. A failed
    // assertion leaves only this helper: the test is marked failed, but its body goes on with the
    // next statement.
    ASSERT_TRUE(input.append(sample));
}

AssetWriterStatus finishAndWait(AssetWriter& writer) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // The mutex is not held during this call, so the completion may run on another thread or even
    // before finishWriting returns without blocking itself.
    writer.finishWriting([&] {
        std::lock_guard lock(mutex);
        finished = true;
        // Notifying while the lock is held matters because the condition variable is a local of
        // the waiting function. The waiter cannot return and destroy it until the callback has
        // released the mutex.
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    // The flag, not the notification, decides: a completion that came before this wait is still
    // seen, and a spurious wake-up goes back to waiting.
    done.wait(lock, [&] { return finished; });
    return writer.status();
}

class AssetWriterTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each has its own directory, removed with
    // its files when the fixture goes. File names need to differ only within a test.
    QTemporaryDir dir;
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
};

TEST_F(AssetWriterTest, WritesVideoTracksWithTheirCodecsSizesAndColourTagsEndingAtTheSessionEnd) {
    struct Case {
        const char* name;
        VideoCodec codec;
        PixelFormat format;
        int sourceWidth, sourceHeight, width, height;
        const char* codecName;
        const char* profile;
    };
    // The first case keeps the picture size and changes only the pixel layout; the second also
    // halves 640×480 to 320×240, so the size read back shows that the settings win over the
    // source.
    const Case cases[] = {
        {"screen hevc from bgra", VideoCodec::hevc, PixelFormat::bgra, 320, 240, 320, 240, "hevc", "Main"},
        {"camera h264 from nv12, scaled", VideoCodec::h264, PixelFormat::nv12, 640, 480, 320, 240, "h264", "High"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same path, so the second create has to accept a file that already
        // exists.
        auto writer = AssetWriter::create(path("video.mov"));
        ASSERT_TRUE(writer);
        auto input = std::make_shared<AssetWriterInput>(MediaType::video, videoSettings(c.codec, c.width, c.height));
        input->setExpectsMediaDataInRealTime(true);
        ASSERT_TRUE((*writer)->canAdd(*input));
        (*writer)->add(input);
        ASSERT_TRUE((*writer)->startWriting());
        (*writer)->startSession(MediaTime(kAnchorNs, 1'000'000'000));
        // A frame before the session is left out; 2 s at 30 fps; the frames a live source gave
        // after the end before it learned of it, too.
        appendWhenReady(*input, frameAt(c.format, c.sourceWidth, c.sourceHeight, kAnchorNs - 50'000'000, 10));
        // Frame 60 falls at 1.99999998 s, just inside the session, and frames 61 and 62 at about
        // 2.033 s and 2.067 s, past its end. Had those two been kept, the duration would miss 2 s
        // by more than the one frame allowed below.
        for (int i = 0; i < 63; ++i)
            appendWhenReady(*input, frameAt(c.format, c.sourceWidth, c.sourceHeight, kAnchorNs + i * 33'333'333LL, i * 3));
        input->markAsFinished();
        (*writer)->endSession(MediaTime(kAnchorNs + 2'000'000'000, 1'000'000'000));
        ASSERT_EQ(finishAndWait(**writer), AssetWriterStatus::completed);

        auto movie = testing::probeMovie(path("video.mov"));
        ASSERT_TRUE(movie);
        ASSERT_EQ(movie->streams.size(), 1u);
        const auto& s = movie->streams[0];
        EXPECT_EQ(s.codecName, c.codecName);
        EXPECT_EQ(s.profile, c.profile);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        // Neither the settings nor the frames name a colour space here, so these tags have to come
        // from defaults.
        EXPECT_EQ(s.colorPrimaries, "bt709");
        EXPECT_EQ(s.colorTransfer, "bt709");
        EXPECT_EQ(s.colorSpace, "bt709");
        // The input was never told whether it is enabled, so this checks that a track is enabled
        // unless setMarkedEnabled says otherwise.
        EXPECT_TRUE(s.isDefault);
        EXPECT_NEAR(movie->durationSeconds, 2.0, 1.0 / 30);
    }
}

TEST_F(AssetWriterTest, WritesAudioTracksWithEnabledFlagsRatesAndChannelsCutAtTheEnd) {
    auto writer = AssetWriter::create(path("audio.mov"));
    ASSERT_TRUE(writer);
    struct Track { int channels; int64_t bitRate; bool enabled; bool interleaved; };
    // The disabled track sits between two enabled ones, so a flag written to the wrong track
    // shows. The last track also feeds planar stereo, the layout the other two do not cover.
    const Track tracks[] = {{1, 128'000, true, true}, {1, 128'000, false, true}, {2, 192'000, true, false}};
    std::vector<std::shared_ptr<AssetWriterInput>> inputs;
    for (const Track& t : tracks) {
        auto input = std::make_shared<AssetWriterInput>(MediaType::audio,
                                                        AudioOutputSettings{kAudioFormatMPEG4AAC, 48000, t.channels, t.bitRate});
        input->setMarkedEnabled(t.enabled);
        (*writer)->add(input);
        inputs.push_back(input);
    }
    ASSERT_TRUE((*writer)->startWriting());
    (*writer)->startSession(MediaTime(kAnchorNs, 1'000'000'000));
    // 1.5 s in 10 ms buffers, the session ends at 1.2 s.
    for (int i = 0; i < 150; ++i)
        for (size_t t = 0; t < inputs.size(); ++t)
            appendWhenReady(*inputs[t], toneAt(tracks[t].channels, 480, kAnchorNs + i * 10'000'000LL, tracks[t].interleaved));
    (*writer)->endSession(MediaTime(kAnchorNs + 1'200'000'000, 1'000'000'000));
    // The inputs are marked finished after endSession here, while the video test does it before;
    // the writer has to take both orders.
    for (auto& input : inputs) input->markAsFinished();
    ASSERT_EQ(finishAndWait(**writer), AssetWriterStatus::completed);

    auto movie = testing::probeMovie(path("audio.mov"));
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->streams.size(), 3u);
    for (size_t t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(movie->streams[t].codecName, "aac");
        EXPECT_EQ(movie->streams[t].sampleRate, 48000);
        EXPECT_EQ(movie->streams[t].channels, tracks[t].channels);
        // The enabled flag is read back as the stream's default flag.
        EXPECT_EQ(movie->streams[t].isDefault, tracks[t].enabled);
        // The tolerance is one AAC packet of 1024 frames, about 21.3 ms. The end at 1.2 s is
        // 57,600 frames, or 56.25 packets, so it falls inside a packet and not on a border.
        EXPECT_NEAR(movie->streams[t].durationSeconds, 1.2, 1024.0 / 48000);
    }
}

// Silence, then a 440 Hz tone from `onsetNs` on.
SampleBuffer silenceThenTone(int64_t frames, int64_t ns, int64_t onsetNs) {
    std::vector<float> samples(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        // Each sample is judged by its own time, so the onset may fall in the middle of a buffer.
        // The tone's phase counts from the onset and not from the buffer's start, which keeps it
        // continuous from one buffer to the next.
        const int64_t at = ns + i * 1'000'000'000LL / 48000;
        samples[static_cast<size_t>(i)] =
            at < onsetNs ? 0.f : 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(at - onsetNs) / 1e9));
    }
    return SampleBuffer::audio(AudioBuffer::fromSamples(AudioFormat::float32(48000, 1), std::move(samples)), MediaTime(ns, 1'000'000'000));
}

// Movie time in seconds of a track's first loud sample.
double onsetSeconds(const Asset& asset, const AssetTrack& track) {
    auto reader = AssetReader::create(asset, track);
    // A reader that cannot be opened gives -1, as does a track with no loud sample. No caller
    // expects a negative time, so either case fails its comparison.
    if (!reader) return -1;
    while (auto buffer = (*reader)->copyNextSampleBuffer()) {
        // The limit of 0.25 is half the tone's peak. At 440 Hz the sine first reaches it about
        // 0.19 ms, or 9 frames, after the onset, while faint coding noise in the silence stays
        // below it. Only channel 0 is looked at, and a frame's offset assumes 48 kHz.
        const AudioBuffer& b = buffer->audioBuffer();
        for (int64_t f = 0; f < b.frameCount(); ++f)
            if (std::fabs(b.sample(f, 0)) > 0.25f) return buffer->presentationTime().seconds() + static_cast<double>(f) / 48000;
    }
    return -1;
}

// A track whose first sound reaches the writer only after the movie header went out with the
// first fragment keeps its sound in place, as one present from the start does.
TEST_F(AssetWriterTest, ATrackThatBeginsAfterTheFirstFragmentKeepsItsTiming) {
    auto writer = AssetWriter::create(path("late.mov"));
    ASSERT_TRUE(writer);
    std::shared_ptr<AssetWriterInput> inputs[2];
    for (auto& input : inputs) {
        input = std::make_shared<AssetWriterInput>(MediaType::audio, AudioOutputSettings{kAudioFormatMPEG4AAC, 48000, 1, 128'000});
        (*writer)->add(input);
    }
    ASSERT_TRUE((*writer)->startWriting());
    (*writer)->startSession(MediaTime(kAnchorNs, 1'000'000'000));
    // Both tracks carry the same sound with its onset at 2 s of movie time, so their onsets can be
    // compared with one number whatever order the samples were given in.
    constexpr int64_t kOnsetNs = kAnchorNs + 2'000'000'000;
    constexpr int kBuffers = 300;   // 3 s in 10 ms buffers
    // Counts the buffers the first track has already had. It stops at 170, or 1.7 s, and the later
    // loop skips those for the first track while it gives the second track all 300 from the start.
    int next = 0;
    // The first track alone until its first fragment is on disk.
    for (; next < 170; ++next) appendWhenReady(*inputs[0], silenceThenTone(480, kAnchorNs + next * 10'000'000LL, kOnsetNs));
    const auto fileSize = [&] { return std::filesystem::file_size(path("late.mov")); };
    // Waits at most 500 × 10 ms = 5 s for the file to grow. The second track must stay without
    // samples until then, or the test would not reach the case it is about.
    for (int i = 0; i < 500 && fileSize() < 512; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(fileSize(), 512u) << "no fragment was written";
    // The second track starts again at time zero, so its first 1.7 s are older than samples the
    // first track has already handed over.
    for (int i = 0; i < kBuffers; ++i) {
        if (i >= next) appendWhenReady(*inputs[0], silenceThenTone(480, kAnchorNs + i * 10'000'000LL, kOnsetNs));
        appendWhenReady(*inputs[1], silenceThenTone(480, kAnchorNs + i * 10'000'000LL, kOnsetNs));
    }
    (*writer)->endSession(MediaTime(kAnchorNs + 3'000'000'000LL, 1'000'000'000));
    for (auto& input : inputs) input->markAsFinished();
    ASSERT_EQ(finishAndWait(**writer), AssetWriterStatus::completed);

    auto asset = Asset::open(path("late.mov"));
    ASSERT_TRUE(asset);
    const auto tracks = (*asset)->tracks(MediaType::audio);
    ASSERT_EQ(tracks.size(), 2u);
    const double early = onsetSeconds(**asset, tracks[0]);
    const double late = onsetSeconds(**asset, tracks[1]);
    // 3 ms is 144 frames, far less than an AAC packet of 1024, so a track moved by a single
    // packet, about 21 ms, fails.
    EXPECT_NEAR(early, 2.0, 0.003);
    EXPECT_NEAR(late, 2.0, 0.003);
}

TEST_F(AssetWriterTest, AspectFillKeepsTheMiddleOfAWiderPicture) {
    // 640×360 NV12: dark bands 80 px wide at both sides, bright in between. Filling 320×240
    // (4:3) keeps the middle 480 columns, so no dark band reaches the movie.
    auto writer = AssetWriter::create(path("camera.mov"));
    ASSERT_TRUE(writer);
    VideoOutputSettings settings = videoSettings(VideoCodec::h264, 320, 240);
    // The one setting this test is about; the helper leaves the scaling mode at its default.
    settings.scalingMode = VideoScalingMode::resizeAspectFill;
    auto input = std::make_shared<AssetWriterInput>(MediaType::video, settings);
    (*writer)->add(input);
    ASSERT_TRUE((*writer)->startWriting());
    (*writer)->startSession(MediaTime(kAnchorNs, 1'000'000'000));
    PixelBuffer pixels = PixelBuffer::create(PixelFormat::nv12, 640, 360);
    for (int y = 0; y < 360; ++y) {
        uint8_t* row = pixels.planeData(0) + y * pixels.bytesPerRow(0);
        // The bands are exactly the columns that filling cuts: a 4:3 picture 360 rows high is 480
        // wide, and (640 - 480) / 2 = 80 is lost on each side, leaving columns 80 to 559.
        for (int x = 0; x < 640; ++x) row[x] = (x < 80 || x >= 560) ? 16 : 220;
    }
    std::memset(pixels.planeData(1), 128, static_cast<size_t>(pixels.bytesPerRow(1) * pixels.planeHeight(1)));
    for (int i = 0; i < 5; ++i) appendWhenReady(*input, SampleBuffer::video(pixels, MediaTime(kAnchorNs + i * 100'000'000LL, 1'000'000'000)));
    input->markAsFinished();
    (*writer)->endSession(MediaTime(kAnchorNs + 500'000'000, 1'000'000'000));
    ASSERT_EQ(finishAndWait(**writer), AssetWriterStatus::completed);

    auto asset = Asset::open(path("camera.mov"));
    ASSERT_TRUE(asset);
    auto reader = AssetReader::create(**asset, (*asset)->tracks().front());
    ASSERT_TRUE(reader);
    auto frame = (*reader)->copyNextSampleBuffer();
    ASSERT_TRUE(frame);
    const PixelBuffer& decoded = frame->pixelBuffer();
    ASSERT_EQ(decoded.width(), 320);
    // Two pixels near the edges and one in the middle. Had the whole width been squeezed into 320
    // columns, each band would be 40 columns wide and both x = 2 and x = 317 would be dark.
    for (int x : {2, 160, 317}) {
        SCOPED_TRACE(x);
        EXPECT_GT(decoded.planeData(0)[120 * decoded.bytesPerRow(0) + x * 4 + 1], 180);   // green of a bright pixel
    }
}

TEST_F(AssetWriterTest, RefusesSettingsItCannotApplyAndFilesItCannotCreate) {
    auto writer = AssetWriter::create(path("x.mov"));
    ASSERT_TRUE(writer);
    struct Case { const char* name; OutputSettings settings; MediaType type; bool applies; };
    // Differs from the accepted first case in its width alone, 321 instead of 320, so the refusal
    // can only come from that.
    VideoOutputSettings odd = videoSettings(VideoCodec::hevc, 321, 240);
    VideoOutputSettings zero = videoSettings(VideoCodec::h264, 0, 240);
    const Case cases[] = {
        {"video settings on a video track", videoSettings(VideoCodec::hevc, 320, 240), MediaType::video, true},
        {"video settings on an audio track", videoSettings(VideoCodec::hevc, 320, 240), MediaType::audio, false},
        {"audio settings on a video track", AudioOutputSettings{}, MediaType::video, false},
        {"odd width", odd, MediaType::video, false},
        {"zero width", zero, MediaType::video, false},
        {"not AAC", AudioOutputSettings{0x6c70636d, 48000, 1, 128'000}, MediaType::audio, false},
        {"no channels", AudioOutputSettings{kAudioFormatMPEG4AAC, 48000, 0, 128'000}, MediaType::audio, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // canApply only asks and adds nothing, so one writer that was never started serves all the
        // cases.
        EXPECT_EQ((*writer)->canApply(c.settings, c.type), c.applies);
    }
    // A path below a regular file cannot be created, even by root.
    auto below = AssetWriter::create(path("x.mov") + "/y.mov");
    // Here x.mov is a plain file, created by the writer above, so it cannot act as a directory.
    // Creation has to report this as an error with a description rather than leave it to a later
    // call.
    ASSERT_FALSE(below);
    EXPECT_FALSE(below.error().description.isEmpty());
}

TEST_F(AssetWriterTest, AFullQueueMakesTheInputNotReadyAndReadinessCallbacksRunOnTheQueue) {
    auto writer = AssetWriter::create(path("busy.mov"));
    ASSERT_TRUE(writer);
    auto input = std::make_shared<AssetWriterInput>(MediaType::video, videoSettings(VideoCodec::hevc, 320, 240));
    // Two places are few enough for the 60 appends below, made without waiting, to outrun the
    // encoder.
    input->setQueueCapacity(2);
    (*writer)->add(input);
    EXPECT_FALSE(input->isReadyForMoreMediaData());   // not writing yet
    ASSERT_TRUE((*writer)->startWriting());
    (*writer)->startSession(MediaTime(kAnchorNs, 1'000'000'000));
    int refused = 0;
    for (int i = 0; i < 60; ++i)
        if (!input->append(frameAt(PixelFormat::bgra, 320, 240, kAnchorNs + i * 1'000'000LL, i))) ++refused;
    // The exact number depends on how fast the encoder empties the queue meanwhile, so only the
    // fact of a refusal is checked. append returns false on a full queue instead of blocking.
    EXPECT_GT(refused, 0);

    SerialQueue queue("org.norvale.Norvale.test.writer");
    std::atomic<int> calls{0};
    // Starts true and is only ever cleared, so one call off the queue is remembered however many
    // right ones follow. Both values are atomic because the callback writes them while the test
    // thread reads.
    std::atomic<bool> onQueue{true};
    input->requestMediaDataWhenReady(queue, [&] {
        if (!queue.isCurrent()) onQueue = false;
        ++calls;
    });
    while (calls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queue.drain();
    EXPECT_TRUE(onQueue.load());
    input->markAsFinished();
    EXPECT_FALSE(input->isReadyForMoreMediaData());
    // 0.9 s lies inside the session, which ends at 1 s, so the refusal comes from markAsFinished
    // and not from the time stamp.
    EXPECT_FALSE(input->append(frameAt(PixelFormat::bgra, 320, 240, kAnchorNs + 900'000'000, 1)));
    (*writer)->endSession(MediaTime(kAnchorNs + 1'000'000'000, 1'000'000'000));
    EXPECT_EQ(finishAndWait(**writer), AssetWriterStatus::completed);
    // The callback refers to calls and onQueue, which are declared after the queue and so
    // destroyed before it. Draining here keeps a late callback from reaching them once they are
    // gone.
    queue.drain();
}

TEST_F(AssetWriterTest, ALiveScreenInputTakesHalfASecondOfFramesArrivingAtOnce) {
    // A live source cannot wait for the encoder: a burst of frames while the encoder is held up
    // is queued, not refused.
    auto writer = AssetWriter::create(path("burst.mov"));
    ASSERT_TRUE(writer);
    auto settings = videoSettings(VideoCodec::hevc, 1920, 1080);
    settings.compression.expectedSourceFrameRate = 60;
    // No queue capacity is set, unlike in the test of a full queue: the room an input has by
    // itself, given this size and rate, is what is tested.
    auto input = std::make_shared<AssetWriterInput>(MediaType::video, settings);
    input->setExpectsMediaDataInRealTime(true);
    (*writer)->add(input);
    ASSERT_TRUE((*writer)->startWriting());
    (*writer)->startSession(MediaTime(kAnchorNs, 1'000'000'000));
    // The picture is filled once and wrapped in a new sample for each time stamp, so the loop
    // spends its time on appending and the frames really arrive as a burst.
    const SampleBuffer picture = frameAt(PixelFormat::nv12, 1920, 1080, kAnchorNs, 90);
    constexpr int kBurst = 30;
    int refused = 0;
    // Readiness is deliberately not asked for. The last frame falls at 29 × 16,666,667 ns, about
    // 0.483 s, so all 30 lie before the session's end at 0.5 s.
    for (int i = 0; i < kBurst; ++i)
        if (!input->append(SampleBuffer::video(picture.pixelBuffer(), MediaTime(kAnchorNs + i * 16'666'667LL, 1'000'000'000))))
            ++refused;
    EXPECT_EQ(refused, 0);
    input->markAsFinished();
    (*writer)->endSession(MediaTime(kAnchorNs + 500'000'000, 1'000'000'000));
    ASSERT_EQ(finishAndWait(**writer), AssetWriterStatus::completed);
    auto movie = testing::probeMovie(path("burst.mov"));
    ASSERT_TRUE(movie);
    EXPECT_NEAR(movie->durationSeconds, 0.5, 1.0 / 60);
}

// A live source hands its unchanged picture on again in the same buffer. Only the repeats the
// movie's fragments need are encoded: one just before a fragment's end and those that make it
// final and push it through the encoder, so the fragment reaches the file while the movie is
// being written and holds the picture up to near its end. Every other repeat only lengthens the
// picture before. An export encodes every sample it is given.
TEST_F(AssetWriterTest, APictureGivenAgainIsEncodedWhereALiveMovieEndsAFragment) {
    const auto gray = [](int luma) { return grayPicture(luma); };
    constexpr int64_t kStepNs = 50'000'000;
    constexpr int kStill = 90;   // 4.5 s of one picture, then 0.5 s of new pictures
    constexpr int kMoving = 10;
    // Both rounds give the same samples and differ only in the real-time flag, so any difference
    // in the number of encoded pictures comes from that flag.
    for (const bool realTime : {true, false}) {
        SCOPED_TRACE(realTime ? "live" : "export");
        const std::string file = path(realTime ? "live.mov" : "export.mov");
        auto writer = AssetWriter::create(file);
        ASSERT_TRUE(writer);
        auto input = std::make_shared<AssetWriterInput>(MediaType::video, videoSettings(VideoCodec::hevc, 320, 240));
        input->setExpectsMediaDataInRealTime(realTime);
        (*writer)->add(input);
        ASSERT_TRUE((*writer)->startWriting());
        (*writer)->startSession(MediaTime(kAnchorNs, 1'000'000'000));
        // One buffer is kept and handed on 90 times, since a repeat is a picture in the same
        // buffer. Calling gray(60) inside the loop would make a new buffer, and so a new picture,
        // every time.
        const PixelBuffer still = gray(60);
        for (int i = 0; i < kStill; ++i)
            appendWhenReady(*input, SampleBuffer::video(still, MediaTime(kAnchorNs + i * kStepNs, 1'000'000'000)));
        if (realTime) {
            // The fragment ending at 3 s is on disk before the movie is finished (after the one
            // ending at 1 s), and it lasts up to near 3 s.
            bool written = false;
            // Waits at most 1000 × 10 ms = 10 s. The samples given so far reach 4.45 s, well past
            // the fragment's end at 3 s, and no more are given during the wait.
            for (int i = 0; i < 1000 && !written; ++i) {
                const auto scan = MovieBoxScan::scan(file);
                written = scan && scan->completeFragments >= 2;
                if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_TRUE(written) << "the fragment ending at 3 s was not written";
            // The trimming changes the file it is given, so it works on a copy; the writer still
            // has the original open. The copy may have caught a fragment half written, and the
            // torn end has to go before the probe reads it.
            const std::string copy = path("partial.mov");
            std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
            ASSERT_TRUE(MovieBoxScan::trimTornTail(copy));
            const auto partial = testing::probeMovie(copy);
            ASSERT_TRUE(partial);
            // 2.9 s is two steps of 50 ms before the fragment's end. Without a repeat encoded near
            // that end, the fragment would stop much earlier.
            EXPECT_GE(partial->endSeconds(), 2.9);
        }
        // The index runs on from the still pictures, so the times follow without a gap and the
        // lumas are 190 to 199, far from the still picture's 60.
        for (int i = kStill; i < kStill + kMoving; ++i)
            appendWhenReady(*input, SampleBuffer::video(gray(100 + i), MediaTime(kAnchorNs + i * kStepNs, 1'000'000'000)));
        input->markAsFinished();
        (*writer)->endSession(MediaTime(kAnchorNs + (kStill + kMoving) * kStepNs, 1'000'000'000));
        ASSERT_EQ(finishAndWait(**writer), AssetWriterStatus::completed);

        auto movie = testing::probeMovie(file);
        ASSERT_TRUE(movie);
        EXPECT_NEAR(movie->durationSeconds, (kStill + kMoving) * kStepNs / 1e9, 1.0 / 30);
        auto asset = Asset::open(file);
        ASSERT_TRUE(asset);
        auto reader = AssetReader::create(**asset, (*asset)->tracks(MediaType::video).front());
        ASSERT_TRUE(reader);
        int encoded = 0, stillInMovie = 0;
        // Stays at -1 if no new picture is found, which then fails the check of its time at the
        // end.
        double firstNewSeconds = -1;
        while (auto frame = (*reader)->copyNextSampleBuffer()) {
            ++encoded;
            const PixelBuffer& decoded = frame->pixelBuffer();
            const int green = decoded.planeData(0)[120 * decoded.bytesPerRow(0) + 160 * 4 + 1];
            // 80 divides the two groups: the still picture has luma 60, the new ones 190 or more,
            // which leaves room for coding losses.
            if (green < 80) ++stillInMovie;
            else if (firstNewSeconds < 0) firstNewSeconds = frame->presentationTime().seconds();
        }
        if (realTime) {
            // The first picture and a few about each fragment's end; every new picture.
            EXPECT_LT(stillInMovie, kStill / 3);
            // Each of the 10 new pictures has its own buffer, so none of them may be treated as a
            // repeat, even in a live movie.
            EXPECT_EQ(encoded - stillInMovie, kMoving);
        } else {
            EXPECT_EQ(encoded, kStill + kMoving);
        }
        // The still picture lasts until the first new one.
        EXPECT_NEAR(firstNewSeconds, static_cast<double>(kStill * kStepNs) / 1e9, 0.002);
    }
}

// Key frames come at most the longest key frame interval apart in movie time however few
// pictures the encoder gets: a live input encodes few of the pictures given again, an export
// gives a still picture only every half second, and a camera may give nothing for seconds.
TEST_F(AssetWriterTest, KeyFramesComeWithinTheLongestIntervalWhateverPicturesAreGiven) {
    struct Case {
        const char* name;
        VideoCodec codec;
        bool realTime;
        int64_t stepNs;                   // between samples
        bool moving;                      // a new picture each time, or the same one again
        int64_t holeFromNs, holeUntilNs;  // no samples in between
    };
    const Case cases[] = {
        {"live still screen", VideoCodec::hevc, true, 33'333'333, false, 0, 0},
        {"live moving screen", VideoCodec::hevc, true, 33'333'333, true, 0, 0},
        {"live camera that stops for five seconds", VideoCodec::h264, true, 33'333'333, true, 1'000'000'000, 6'000'000'000},
        {"export of a still, HEVC", VideoCodec::hevc, false, 500'000'000, false, 0, 0},
        {"export of a still, H.264", VideoCodec::h264, false, 500'000'000, false, 0, 0},
    };
    constexpr int64_t kLengthNs = 8'000'000'000;
    int caseNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The names hold spaces and commas, so the files are numbered instead, one for each case.
        const std::string file = path(("keys-" + std::to_string(caseNumber++) + ".mov").c_str());
        auto writer = AssetWriter::create(file);
        ASSERT_TRUE(writer);
        auto settings = videoSettings(c.codec, 320, 240);
        // Reordering lets an encoder store pictures in another order than they are shown, so the
        // intervals below are measured in presentation time.
        settings.compression.allowFrameReordering = !c.realTime;   // as an export asks
        auto input = std::make_shared<AssetWriterInput>(MediaType::video, settings);
        input->setExpectsMediaDataInRealTime(c.realTime);
        (*writer)->add(input);
        ASSERT_TRUE((*writer)->startWriting());
        (*writer)->startSession(MediaTime(kAnchorNs, 1'000'000'000));
        const PixelBuffer still = grayPicture(60);
        int shade = 0;
        for (int64_t t = 0; t < kLengthNs; t += c.stepNs) {
            // With both ends at 0 no time passes this test, so those cases have no hole. The
            // camera case gives nothing from 1 s until 6 s.
            if (t >= c.holeFromNs && t < c.holeUntilNs) continue;
            // Lumas go from 40 to 199 in steps of 7 and wrap: picture 22 has 194, picture 23 has
            // 41. Neighbours therefore always differ, and each is a buffer of its own.
            const PixelBuffer picture = c.moving ? grayPicture(40 + (shade++ * 7) % 160) : still;
            appendWhenReady(*input, SampleBuffer::video(picture, MediaTime(kAnchorNs + t, 1'000'000'000)));
        }
        input->markAsFinished();
        (*writer)->endSession(MediaTime(kAnchorNs + kLengthNs, 1'000'000'000));
        ASSERT_EQ(finishAndWait(**writer), AssetWriterStatus::completed);

        const auto packets = testing::probeVideoPackets(file);
        ASSERT_TRUE(packets);
        std::vector<double> keys;
        for (const auto& packet : *packets)
            if (packet.isKey) keys.push_back(packet.ptsSeconds);
        ASSERT_FALSE(keys.empty());
        EXPECT_NEAR(keys.front(), 0.0, 1e-6);
        // No interval is set in these settings, so 2 s is the default. In the camera case more
        // than 5 s pass between the samples around the hole, so at least two key frames have to
        // lie inside it. The small addition allows for rounding.
        for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 2.0 + 1e-6) << "after the key frame at " << keys[i - 1];
        // Covers the stretch after the last key frame, which the pairs above do not see: a movie
        // with a single key frame at 0 would pass them. For 8 s the last one may come no earlier
        // than about 5.97 s.
        EXPECT_GE(keys.back(), kLengthNs / 1e9 - 2.0 - 1.0 / 30);
    }
}

// A live track whose source goes quiet (a pause, a source that stopped) puts what it took on
// disk, in whole fragments, without waiting for a later sample; when samples come again they
// are in the movie at their own times.
TEST_F(AssetWriterTest, WhatALiveTrackTookReachesTheFileWhenItsSourceGoesQuiet) {
    struct Case {
        const char* name;
        MediaType type;
        // Matters for pictures only; the sound case does not read it.
        bool moving;
    };
    const Case cases[] = {
        {"still screen", MediaType::video, false},
        {"moving screen", MediaType::video, true},
        {"sound", MediaType::audio, false},
    };
    constexpr int64_t kQuietFromNs = 1'300'000'000;   // past the first fragment's end
    constexpr int64_t kEndNs = 2'000'000'000;
    constexpr int64_t kFrameNs = 33'333'333;
    constexpr int64_t kAudioBufferNs = 10'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool video = c.type == MediaType::video;
        const std::string file = path(video ? (c.moving ? "moving.mov" : "still.mov") : "sound.mov");
        auto writer = AssetWriter::create(file);
        ASSERT_TRUE(writer);
        OutputSettings settings = AudioOutputSettings{kAudioFormatMPEG4AAC, 48000, 1, 128'000};
        if (video) settings = videoSettings(VideoCodec::hevc, 320, 240);
        auto input = std::make_shared<AssetWriterInput>(c.type, settings);
        input->setExpectsMediaDataInRealTime(true);
        (*writer)->add(input);
        ASSERT_TRUE((*writer)->startWriting());
        (*writer)->startSession(MediaTime(kAnchorNs, 1'000'000'000));
        // Dark pictures or silence until the quiet; a light picture or a tone from where they come again.
        const PixelBuffer still = grayPicture(60);
        // The flag picks the light picture for video. Sound ignores it, because silenceThenTone
        // compares each sample's own time with the start of the quiet.
        const auto append = [&](int64_t t, bool after) {
            if (!video) {
                appendWhenReady(*input, silenceThenTone(480, kAnchorNs + t, kAnchorNs + kQuietFromNs));
                return;
            }
            // Before the quiet the moving pictures have lumas 40 to 79, so like the still one at
            // 60 they stay well below the 130 that marks a light picture later on.
            const PixelBuffer picture = after ? grayPicture(200) : c.moving ? grayPicture(40 + static_cast<int>(t / kFrameNs) % 40) : still;
            appendWhenReady(*input, SampleBuffer::video(picture, MediaTime(kAnchorNs + t, 1'000'000'000)));
        };
        const int64_t stepNs = video ? kFrameNs : kAudioBufferNs;
        int64_t t = 0;
        // Video stops after 40 pictures, the last at about 1.3 s less 13 ns, and leaves t at about
        // 1.333 s. Sound stops after 130 buffers with t at exactly 1.3 s.
        for (; t < kQuietFromNs; t += stepNs) append(t, false);
        // Every picture given is on disk, the last one included; of the sound all but what the
        // encoder and the muxer need to hold to place their last packet.
        const double wanted = video ? static_cast<double>(t - stepNs) / 1e9 : kQuietFromNs / 1e9 - 0.1;
        const std::string copy = path("quiet-copy.mov");
        double onDisk = 0;
        // Nothing is appended while this waits, at most about 5 s of pauses, so whatever reaches
        // the disk does so without a later sample to push it. Each round takes a new copy, as
        // trimming changes it.
        for (int i = 0; i < 500 && onDisk < wanted; ++i) {
            std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
            const auto partial = MovieBoxScan::trimTornTail(copy) ? testing::probeMovie(copy) : std::nullopt;
            // A copy that cannot be trimmed or probed yet counts as 0 s, so the loop simply tries
            // again.
            onDisk = partial ? partial->endSeconds() : 0;
            if (onDisk < wanted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GE(onDisk, wanted - 1e-6);

        // The time of the first sample after the quiet, taken before t moves on: about 1.333 s for
        // pictures and 1.3 s for sound, where the tone begins too.
        const int64_t resumeNs = t;
        for (; t < kEndNs; t += stepNs) append(t, true);
        input->markAsFinished();
        (*writer)->endSession(MediaTime(kAnchorNs + kEndNs, 1'000'000'000));
        ASSERT_EQ(finishAndWait(**writer), AssetWriterStatus::completed);
        auto movie = testing::probeMovie(file);
        ASSERT_TRUE(movie);
        EXPECT_NEAR(movie->durationSeconds, kEndNs / 1e9, 1.0 / 30);
        auto asset = Asset::open(file);
        ASSERT_TRUE(asset);
        if (!video) {
            EXPECT_NEAR(onsetSeconds(**asset, (*asset)->tracks(MediaType::audio).front()), resumeNs / 1e9, 0.003);
            continue;
        }
        auto reader = AssetReader::create(**asset, (*asset)->tracks(MediaType::video).front());
        ASSERT_TRUE(reader);
        // Only the first light picture sets this, and -1 remains if there is none, so the
        // comparison below fails in that case too.
        double firstLightSeconds = -1;
        while (auto frame = (*reader)->copyNextSampleBuffer())
            if (firstLightSeconds < 0 && middleGreen(frame->pixelBuffer()) > 130) firstLightSeconds = frame->presentationTime().seconds();
        EXPECT_NEAR(firstLightSeconds, resumeNs / 1e9, 0.002);
    }
}

TEST_F(AssetWriterTest, CancellingLeavesTheWriterCancelledAndRefusingSamples) {
    auto writer = AssetWriter::create(path("cancel.mov"));
    ASSERT_TRUE(writer);
    auto input = std::make_shared<AssetWriterInput>(MediaType::audio, AudioOutputSettings{});
    (*writer)->add(input);
    ASSERT_TRUE((*writer)->startWriting());
    (*writer)->startSession(MediaTime(kAnchorNs, 1'000'000'000));
    EXPECT_TRUE(input->append(toneAt(1, 480, kAnchorNs)));
    (*writer)->cancelWriting();
    // Read straight after the call, with no waiting, so the writer has to be cancelled by the time
    // cancelWriting returns.
    EXPECT_EQ((*writer)->status(), AssetWriterStatus::cancelled);
    EXPECT_FALSE(input->isReadyForMoreMediaData());
    // The sample follows directly on the first, in a session that was never ended, so nothing but
    // the cancelling can be why it is refused.
    EXPECT_FALSE(input->append(toneAt(1, 480, kAnchorNs + 10'000'000)));
}

}  // namespace
}  // namespace norvale::platform

