/*
 * Fills in the encoder settings from the picture size and the constants of the header, keeping no
 * state beyond two audio values built once. The screen's bit rate follows its size and frame rate,
 * while the camera's is fixed whatever its size.
 */
#include "recording/WriterSettings.h"

#include <algorithm>

namespace norvale {

using namespace platform;

// Widened before multiplying, since 5120 × 2880 × 240 is about 3.5 billion and overflows a 32-bit
// int. For 3840 × 2160 at 60 the result is 24,883,200; 1920 × 1080 at 60 gives 6,220,800 and is
// raised to the minimum.
int64_t WriterSettings::screenBitRate(int width, int height, int frameRate) {
    const int64_t pixelsPerSecond = static_cast<int64_t>(width) * static_cast<int64_t>(height) * static_cast<int64_t>(frameRate);
    return std::clamp<int64_t>(pixelsPerSecond / 20, kMinScreenBitRate, kMaxScreenBitRate);
}

ColorProperties WriterSettings::colorProperties() {
    return {ColorPrimaries::itu709, TransferFunction::itu709, YCbCrMatrix::itu709};
}

VideoOutputSettings WriterSettings::screen(int width, int height, int frameRate) {
    // Clamped first, so the bit rate and the expected frame rate rest on the same number; a stored
    // 0 counts as 1 in both.
    const int rate = std::clamp(frameRate, kMinFrameRate, kMaxFrameRate);
    VideoOutputSettings s;
    s.codec = VideoCodec::hevc;
    s.width = width;
    s.height = height;
    s.colorProperties = colorProperties();
    s.compression.averageBitRate = screenBitRate(width, height, rate);
    s.compression.expectedSourceFrameRate = rate;
    s.compression.maxKeyFrameIntervalDurationSeconds = kKeyFrameIntervalSeconds;
    s.compression.allowFrameReordering = false;
    s.compression.profileLevel = VideoProfileLevel::hevcMainAutoLevel;
    s.compression.realTime = true;
    return s;
}

VideoOutputSettings WriterSettings::camera(int width, int height) {
    VideoOutputSettings s;
    s.codec = VideoCodec::h264;
    s.width = width;
    s.height = height;
    // Fills the output without distortion, cropping what overhangs when the proportions differ.
    s.scalingMode = VideoScalingMode::resizeAspectFill;
    s.colorProperties = colorProperties();
    s.compression.averageBitRate = kCameraBitRate;
    s.compression.expectedSourceFrameRate = kCameraFrameRate;
    s.compression.maxKeyFrameIntervalDurationSeconds = kKeyFrameIntervalSeconds;
    s.compression.allowFrameReordering = false;
    s.compression.profileLevel = VideoProfileLevel::h264HighAutoLevel;
    s.compression.realTime = true;
    return s;
}

AudioOutputSettings WriterSettings::audio(int channels, int64_t bitRate) {
    return AudioOutputSettings{kAudioFormatMPEG4AAC, 48000, channels, bitRate};
}

// Built on the first call and kept for the life of the process, so callers may hold the reference.
const AudioOutputSettings& WriterSettings::microphone() {
    static const AudioOutputSettings settings = audio(1, 128'000);
    return settings;
}

const AudioOutputSettings& WriterSettings::systemAudio() {
    static const AudioOutputSettings settings = audio(2, 192'000);
    return settings;
}

}  // namespace norvale
