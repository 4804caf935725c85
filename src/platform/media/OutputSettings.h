#pragma once
// Encoder settings of one movie track, typed: a video track (codec, size, colour, compression)
// or an audio track (format, rate, channels, bit rate, or the layout of linear PCM). The asset
// writer decides whether it can apply them to a track of a media type; audio files take the
// linear PCM form.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace norvale::platform {

enum class VideoCodec { hevc, h264 };
enum class VideoScalingMode { resizeAspectFill };
enum class VideoProfileLevel { hevcMainAutoLevel, h264HighAutoLevel };
enum class ColorPrimaries { itu709 };
enum class TransferFunction { itu709 };
enum class YCbCrMatrix { itu709 };
enum class H264EntropyMode { cavlc, cabac };

struct ColorProperties {
    ColorPrimaries primaries = ColorPrimaries::itu709;
    TransferFunction transferFunction = TransferFunction::itu709;
    YCbCrMatrix yCbCrMatrix = YCbCrMatrix::itu709;
    friend bool operator==(const ColorProperties&, const ColorProperties&) = default;
};

struct VideoCompressionProperties {
    int64_t averageBitRate = 0;
    int expectedSourceFrameRate = 30;
    double maxKeyFrameIntervalDurationSeconds = 2.0;
    bool allowFrameReordering = false;
    VideoProfileLevel profileLevel = VideoProfileLevel::hevcMainAutoLevel;
    std::optional<H264EntropyMode> h264EntropyMode;   // H.264 only
    bool realTime = true;
    friend bool operator==(const VideoCompressionProperties&, const VideoCompressionProperties&) = default;
};

struct VideoOutputSettings {
    VideoCodec codec = VideoCodec::hevc;
    int width = 0;
    int height = 0;
    std::optional<VideoScalingMode> scalingMode;
    ColorProperties colorProperties;
    VideoCompressionProperties compression;
    friend bool operator==(const VideoOutputSettings&, const VideoOutputSettings&) = default;
};

// The four-character codes of MPEG-4 AAC ('aac ') and linear PCM ('lpcm').
inline constexpr uint32_t kAudioFormatMPEG4AAC = 0x61616320u;
inline constexpr uint32_t kAudioFormatLinearPCM = 0x6c70636du;

struct AudioOutputSettings {
    uint32_t formatId = kAudioFormatMPEG4AAC;
    double sampleRateHz = 48000;
    int channelCount = 1;
    int64_t encoderBitRate = 128000;   // AAC only
    // Linear PCM only: the sample layout.
    int linearPCMBitDepth = 0;
    bool linearPCMIsFloat = false;
    bool linearPCMIsBigEndian = false;
    bool linearPCMIsNonInterleaved = false;
    friend bool operator==(const AudioOutputSettings&, const AudioOutputSettings&) = default;
};

using OutputSettings = std::variant<VideoOutputSettings, AudioOutputSettings>;

}  // namespace norvale::platform
