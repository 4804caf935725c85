#pragma once
// The encoder settings of the three movie files of a take: HEVC for the screen, H.264 for the
// camera, AAC for the microphone and system-audio tracks, all video tagged BT.709.

#include "platform/media/OutputSettings.h"

#include <cstdint>

namespace norvale {

struct WriterSettings {
    static constexpr int64_t kMinScreenBitRate = 10'000'000;
    static constexpr int64_t kMaxScreenBitRate = 40'000'000;
    static constexpr int64_t kCameraBitRate = 6'000'000;
    static constexpr int kCameraFrameRate = 30;
    static constexpr double kKeyFrameIntervalSeconds = 2.0;
    // The frame rate an encoder is told: stored rates outside this range would reach it as
    // nonsense (a rate of 0 means no frames at all).
    static constexpr int kMinFrameRate = 1;
    static constexpr int kMaxFrameRate = 240;

    // width × height × frame rate ÷ 20, kept within 10…40 Mbit/s.
    static int64_t screenBitRate(int width, int height, int frameRate);
    static platform::VideoOutputSettings screen(int width, int height, int frameRate);
    static platform::VideoOutputSettings camera(int width, int height);
    static platform::ColorProperties colorProperties();
    static platform::AudioOutputSettings audio(int channels, int64_t bitRate);
    // Mono 128 kbit/s, for both microphone tracks.
    static const platform::AudioOutputSettings& microphone();
    // Stereo 192 kbit/s.
    static const platform::AudioOutputSettings& systemAudio();
};

}  // namespace norvale
