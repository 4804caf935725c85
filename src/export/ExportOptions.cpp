/*
 * Turns the chosen codec, quality, frame rate and picture size into encoder settings, and hands
 * out the fixed sound and picture formats. The video settings are built afresh on each call, with
 * the bit rate looked up in the table here. The sound and picture formats are constants that
 * callers share by reference.
 */
#include "export/ExportOptions.h"

#include <cmath>

namespace norvale {

// One step up in quality costs as much as passing 30 fps: H.264 high at 30 and H.264 standard at
// 60 both give 8,000,000, and the HEVC pair both give 5,000,000.
int64_t ExportOptions::videoBitRate(ExportCodec codec, ExportQuality quality, int frameRate) {
    const bool fast = frameRate > 30;
    if (codec == ExportCodec::hevc) {
        if (quality == ExportQuality::high) return fast ? 7'000'000 : 5'000'000;
        return fast ? 5'000'000 : 3'000'000;
    }
    if (quality == ExportQuality::high) return fast ? 12'000'000 : 8'000'000;
    return fast ? 8'000'000 : 5'000'000;
}

platform::VideoOutputSettings ExportOptions::videoSettings(int frameRate, ExportQuality quality, ExportCodec codec,
                                                           platform::Size size) {
    platform::VideoOutputSettings settings;
    const bool hevc = codec == ExportCodec::hevc;
    settings.codec = hevc ? platform::VideoCodec::hevc : platform::VideoCodec::h264;
    // Converting NaN or infinity to int is undefined, so such a side becomes 0 first. A finite
    // 1919.8 becomes 1919.
    settings.width = std::isfinite(size.width) ? static_cast<int>(std::trunc(size.width)) : 0;
    settings.height = std::isfinite(size.height) ? static_cast<int>(std::trunc(size.height)) : 0;
    settings.colorProperties = platform::ColorProperties{};   // BT.709 throughout
    platform::VideoCompressionProperties& compression = settings.compression;
    compression.averageBitRate = videoBitRate(codec, quality, frameRate);
    compression.maxKeyFrameIntervalDurationSeconds = 2.0;
    compression.allowFrameReordering = true;
    compression.expectedSourceFrameRate = frameRate;
    compression.profileLevel =
        hevc ? platform::VideoProfileLevel::hevcMainAutoLevel : platform::VideoProfileLevel::h264HighAutoLevel;
    // The entropy mode is an H.264 choice; HEVC has a single entropy coder, so the field keeps its
    // default there.
    if (!hevc) compression.h264EntropyMode = platform::H264EntropyMode::cabac;
    compression.realTime = false;
    return settings;
}

const platform::AudioOutputSettings& ExportOptions::aacSettings() {
    // A local static is initialised once, even when threads race for it, and lives until the
    // program ends, so the returned reference stays valid.
    static const platform::AudioOutputSettings settings{platform::kAudioFormatMPEG4AAC, kAudioSampleRateHz,
                                                        kAudioChannelCount, kAudioBitRate};
    return settings;
}

const platform::AudioOutputSettings& ExportOptions::pcmSettings() {
    static const platform::AudioOutputSettings settings = [] {
        platform::AudioOutputSettings s;
        s.formatId = platform::kAudioFormatLinearPCM;
        s.sampleRateHz = kAudioSampleRateHz;
        s.channelCount = kAudioChannelCount;
        s.encoderBitRate = 0;
        s.linearPCMBitDepth = 32;
        s.linearPCMIsFloat = true;
        s.linearPCMIsBigEndian = false;
        s.linearPCMIsNonInterleaved = false;
        return s;
    }();
    return settings;
}

const PixelBufferAttributes& ExportOptions::pixelBufferAttributes() {
    static const PixelBufferAttributes attributes;
    return attributes;
}

}  // namespace norvale
