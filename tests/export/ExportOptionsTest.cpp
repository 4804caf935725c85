// The export's output settings: the bit-rate table and the settings of each codec, then one
// real encode per codec through the asset writer, read back with ffprobe: profile, sample
// entry, BT.709 tags, key frames at most 2 s apart, the movie header before the media data,
// video then audio.

#include "export/ExportOptions.h"
#include "platform/media/AssetWriter.h"
#include "platform/support/MovieProbe.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <future>
#include <sstream>
#include <thread>

namespace norvale {
namespace {

using platform::MediaTime;

// The table pins the step between frame rates 30 and 31. H.264 standard gives 5,000,000 at 30 but
// 8,000,000 at 31, the same as at 60, so a rate just above 30 already takes the higher value. Each
// row also checks that videoSettings carries the same number as its average bit rate.
TEST(ExportOptionsTest, BitRatesAndSettingsFollowCodecQualityAndFrameRate) {
    struct Case {
        const char* name;
        ExportCodec codec;
        ExportQuality quality;
        int frameRate;
        int64_t bitRate;
    };
    const Case cases[] = {
        {"H.264 standard 30", ExportCodec::h264, ExportQuality::standard, 30, 5'000'000},
        {"H.264 standard 31", ExportCodec::h264, ExportQuality::standard, 31, 8'000'000},
        {"H.264 standard 60", ExportCodec::h264, ExportQuality::standard, 60, 8'000'000},
        {"H.264 high 30", ExportCodec::h264, ExportQuality::high, 30, 8'000'000},
        {"H.264 high 60", ExportCodec::h264, ExportQuality::high, 60, 12'000'000},
        {"HEVC standard 30", ExportCodec::hevc, ExportQuality::standard, 30, 3'000'000},
        {"HEVC standard 31", ExportCodec::hevc, ExportQuality::standard, 31, 5'000'000},
        {"HEVC high 30", ExportCodec::hevc, ExportQuality::high, 30, 5'000'000},
        {"HEVC high 60", ExportCodec::hevc, ExportQuality::high, 60, 7'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExportOptions::videoBitRate(c.codec, c.quality, c.frameRate), c.bitRate);
        // The uneven size tells cutting from rounding: 1279.9 would round to 1280, while the
        // checks below want 1279.
        const auto settings = ExportOptions::videoSettings(c.frameRate, c.quality, c.codec, platform::Size{1279.9, 720.5});
        const bool hevc = c.codec == ExportCodec::hevc;
        EXPECT_EQ(settings.codec, hevc ? platform::VideoCodec::hevc : platform::VideoCodec::h264);
        EXPECT_EQ(settings.width, 1279);   // fractions dropped
        EXPECT_EQ(settings.height, 720);
        // The default value is expected here, and the encode test below reads these settings back
        // as bt709 in primaries, transfer and matrix.
        EXPECT_EQ(settings.colorProperties, platform::ColorProperties{});
        EXPECT_EQ(settings.compression.averageBitRate, c.bitRate);
        EXPECT_EQ(settings.compression.maxKeyFrameIntervalDurationSeconds, 2.0);
        EXPECT_TRUE(settings.compression.allowFrameReordering);
        EXPECT_EQ(settings.compression.expectedSourceFrameRate, c.frameRate);
        EXPECT_EQ(settings.compression.profileLevel,
                  hevc ? platform::VideoProfileLevel::hevcMainAutoLevel : platform::VideoProfileLevel::h264HighAutoLevel);
        // CABAC for H.264 only.
        EXPECT_EQ(settings.compression.h264EntropyMode,
                  hevc ? std::nullopt : std::optional(platform::H264EntropyMode::cabac));
        EXPECT_FALSE(settings.compression.realTime);
    }
    const auto& aac = ExportOptions::aacSettings();
    EXPECT_EQ(aac.formatId, platform::kAudioFormatMPEG4AAC);
    EXPECT_EQ(aac.sampleRateHz, 48000);
    EXPECT_EQ(aac.channelCount, 2);
    EXPECT_EQ(aac.encoderBitRate, 160'000);
    // Interleaved 32-bit floats in little-endian order, so one stereo frame takes 8 bytes.
    const auto& pcm = ExportOptions::pcmSettings();
    EXPECT_EQ(pcm.formatId, platform::kAudioFormatLinearPCM);
    EXPECT_EQ(pcm.sampleRateHz, 48000);
    EXPECT_EQ(pcm.channelCount, 2);
    EXPECT_EQ(pcm.linearPCMBitDepth, 32);
    EXPECT_TRUE(pcm.linearPCMIsFloat);
    EXPECT_FALSE(pcm.linearPCMIsBigEndian);
    EXPECT_FALSE(pcm.linearPCMIsNonInterleaved);
    // The encode test below makes its frames in this same format.
    EXPECT_EQ(ExportOptions::pixelBufferAttributes().pixelFormat, platform::PixelFormat::nv12);
}

// Runs the command through the shell and returns what it wrote to standard output. The exit status
// is not passed on: a command that can't start or prints nothing gives an empty string, so callers
// must check that they got enough.
std::string run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (!pipe) return out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
    return out;
}

// Presentation times of the video key frames.
std::vector<double> keyFrameTimes(const std::string& path) {
    // Each packet comes out as its time and flags, for example "2.000000,K__". The text before the
    // comma becomes 2.0, and the K after it marks a key frame. The quotes keep a path with spaces
    // in one argument.
    const std::string out = run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 '" +
                                path + "'");
    std::vector<double> times;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        if (line.find('K', comma) != std::string::npos) times.push_back(std::stod(line.substr(0, comma)));
    }
    // Packets are listed in file order, which can differ from presentation order when frames are
    // reordered. The gap check in the test needs rising times.
    std::sort(times.begin(), times.end());
    return times;
}

// Top-level boxes of an MPEG-4 file, in order.
std::vector<std::string> topLevelBoxes(const QString& path) {
    QFile file(path);
    std::vector<std::string> boxes;
    if (!file.open(QIODevice::ReadOnly)) return boxes;
    const QByteArray bytes = file.readAll();
    qint64 offset = 0;
    // A box starts with 8 bytes, a big-endian 32-bit size and a four-letter type, so the walk
    // stops when fewer are left. The size counts the header too: 00 00 00 20 means the next box
    // begins 32 bytes on.
    while (offset + 8 <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + offset);
        uint64_t size = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
        boxes.emplace_back(reinterpret_cast<const char*>(p + 4), 4);
        // A size of 1 means that the real size is the 64-bit big-endian number in the 8 bytes
        // after the type, as large media data needs.
        if (size == 1 && offset + 16 <= bytes.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | p[i];
        }
        // A size of 0 means the box runs to the end of the file. No size below the header's own 8
        // bytes can lead to a next box, and 0 would keep the loop at the same offset for good. The
        // type is already recorded by then.
        if (size < 8) break;
        offset += static_cast<qint64>(size);
    }
    return boxes;
}

// Polls once a millisecond until the input takes more data, then appends. A failed append ends
// only this helper, not the test that calls it.
void appendWhenReady(platform::AssetWriterInput& input, const platform::SampleBuffer& sample) {
    while (!input.isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(input.append(sample));
}

TEST(ExportOptionsTest, EachCodecEncodesAsTheSettingsSay) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        ExportCodec codec;
        const char* codecName;
        const char* tag;
        const char* profile;
    };
    const Case cases[] = {
        {"H.264", ExportCodec::h264, "h264", "avc1", "High"},
        {"HEVC", ExportCodec::hevc, "hevc", "hvc1", "Main"},
    };
    constexpr int kFrameRate = 30;
    // Five seconds need at least three key frames: with only 0 and 2 s, the last 3 s would break
    // the 2 s limit.
    constexpr int kSeconds = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("%1.mp4").arg(c.codecName));
        auto writer = platform::AssetWriter::create(path.toStdString(), platform::FileType::mpeg4);
        ASSERT_TRUE(writer);
        (*writer)->setShouldOptimizeForNetworkUse(true);
        auto video = std::make_shared<platform::AssetWriterInput>(
            platform::MediaType::video, ExportOptions::videoSettings(kFrameRate, ExportQuality::standard, c.codec, {320, 240}));
        auto audio = std::make_shared<platform::AssetWriterInput>(platform::MediaType::audio, ExportOptions::aacSettings());
        // Video is added before audio, and the probed streams are expected in that order.
        for (auto& input : {video, audio}) {
            input->setExpectsMediaDataInRealTime(false);
            ASSERT_TRUE((*writer)->canAdd(*input));
            (*writer)->add(input);
        }
        ASSERT_TRUE((*writer)->startWriting());
        (*writer)->startSession(MediaTime::zero());
        // All 150 frames go in before the first audio buffer, so this loop finishes only if the
        // writer goes on taking video while the audio input is still empty.
        for (int k = 0; k < kFrameRate * kSeconds; ++k) {
            // A moving bar, so every frame differs.
            platform::PixelBuffer frame = platform::PixelBuffer::create(platform::PixelFormat::nv12, 320, 240);
            // Rows are found through bytesPerRow, since a row in memory may be longer than its 320
            // pixels.
            for (int y = 0; y < 240; ++y) std::memset(frame.planeData(0) + y * frame.bytesPerRow(0), 60, 320);
            // The bar is 20 pixels wide and moves 2 per frame. Its last start is 149 * 2 = 298, so
            // it ends at 318, inside the row.
            for (int y = 0; y < 240; ++y) std::memset(frame.planeData(0) + y * frame.bytesPerRow(0) + (k * 2) % 300, 220, 20);
            // NV12 chroma has half the rows, but its Cb and Cr bytes alternate, so a row still
            // takes 320 bytes. 128 is neutral, which leaves the picture grey.
            for (int y = 0; y < 120; ++y) std::memset(frame.planeData(1) + y * frame.bytesPerRow(1), 128, 320);
            appendWhenReady(*video, platform::SampleBuffer::video(frame, MediaTime(k, kFrameRate)));
        }
        // 240 buffers of 1000 stereo frames make 240,000 frames, 5 s at 48 kHz, as long as the
        // video.
        for (int k = 0; k < 48 * kSeconds; ++k) {
            std::vector<float> samples(2000);
            // The phase counts from the start of the take, not of the buffer. 1000 frames hold
            // about 9.17 periods of 440 Hz, so starting again at 0 would put a jump at each
            // buffer's edge.
            for (int i = 0; i < 1000; ++i) samples[2 * i] = samples[2 * i + 1] = 0.1f * std::sin(2 * M_PI * 440 * (k * 1000 + i) / 48000.0);
            appendWhenReady(*audio, platform::SampleBuffer::audio(
                                        platform::AudioBuffer::fromSamples(platform::AudioFormat::float32(48000, 2), std::move(samples)),
                                        MediaTime(k * 1000, 48000)));
        }
        (*writer)->endSession(MediaTime(kSeconds, 1));
        std::promise<void> done;
        (*writer)->finishWriting([&] { done.set_value(); });
        // The handler refers to the local promise, so the test waits here before it reads the
        // status or leaves the scope.
        done.get_future().get();
        ASSERT_EQ((*writer)->status(), platform::AssetWriterStatus::completed);

        const auto movie = testing::probeMovie(path.toStdString());
        ASSERT_TRUE(movie);
        // Fatal, because both streams are indexed next.
        ASSERT_EQ(movie->streams.size(), 2u);
        const auto& v = movie->streams[0];
        const auto& a = movie->streams[1];
        EXPECT_EQ(v.codecType, "video");   // video first, then audio
        EXPECT_EQ(a.codecType, "audio");
        EXPECT_EQ(v.codecName, c.codecName);
        EXPECT_EQ(v.codecTag, c.tag);
        EXPECT_EQ(v.profile, c.profile);
        EXPECT_EQ(v.width, 320);
        EXPECT_EQ(v.height, 240);
        EXPECT_EQ(v.colorPrimaries, "bt709");
        EXPECT_EQ(v.colorTransfer, "bt709");
        EXPECT_EQ(v.colorSpace, "bt709");
        EXPECT_EQ(a.codecName, "aac");
        EXPECT_EQ(a.sampleRate, 48000);
        EXPECT_EQ(a.channels, 2);
        // One frame, about 33 ms, of tolerance.
        EXPECT_NEAR(movie->durationSeconds, kSeconds, 1.0 / kFrameRate);
        EXPECT_NE(movie->formatName.find("mp4"), std::string::npos);
        const auto keys = keyFrameTimes(path.toStdString());
        // Also guards front() and back() below, which need a non-empty list.
        ASSERT_GE(keys.size(), 3u);
        EXPECT_NEAR(keys.front(), 0, 1e-6);
        for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 2.0 + 1e-6) << "after " << keys[i - 1];
        // The loop above sees only gaps between key frames; this covers the stretch from the last
        // one to the end.
        EXPECT_LE(kSeconds - keys.back(), 2.0 + 1e-6);
        // The movie header before the media data.
        const auto boxes = topLevelBoxes(path);
        const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        ASSERT_NE(moov, boxes.end());
        ASSERT_NE(mdat, boxes.end());
        // Vector iterators compare by position, so this checks the order of the boxes. Both must
        // have been found first, or end() would take part in the comparison.
        EXPECT_LT(moov, mdat);
        EXPECT_EQ(std::find(boxes.begin(), boxes.end(), "moof"), boxes.end()) << "not fragmented";
        // CABAC for H.264: ffprobe's trace of the picture parameter set is not at hand, so the
        // encoder's settings string in the stream tells.
        if (c.codec == ExportCodec::h264) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(file.readAll().contains("cabac=1"));
        }
    }
}

}  // namespace
}  // namespace norvale
