#pragma once
// What one export run writes, and the encoder settings that follow from it: the video track's
// settings with the bit-rate table, the AAC settings of the sound track, the linear PCM settings
// in which the soundtrack is read and kept in intermediate files, and the form in which pictures
// are read from the composition. Values and pure functions; usable from any thread.

#include "platform/core/Geometry.h"
#include "platform/media/OutputSettings.h"
#include "platform/media/PixelBuffer.h"
#include "session/ExportCodec.h"
#include "session/ExportQuality.h"

#include <QString>

#include <cstdint>
#include <filesystem>

namespace norvale {

// How the exporter reads composed pictures: 4:2:0 bi-planar, video range.
struct PixelBufferAttributes {
    platform::PixelFormat pixelFormat = platform::PixelFormat::nv12;
    friend bool operator==(const PixelBufferAttributes&, const PixelBufferAttributes&) = default;
};

struct ExportOptions {
    QString fileName;                        // without extension; the file is written as ".mp4"
    int frameRate = 30;
    ExportQuality quality = ExportQuality::standard;
    ExportCodec codec = ExportCodec::h264;
    bool normalisesLoudness = true;
    double loudnessTarget = -16;             // LUFS
    std::filesystem::path destinationDirectory;
    friend bool operator==(const ExportOptions&, const ExportOptions&) = default;

    static constexpr int64_t kAudioBitRate = 160'000;
    static constexpr double kAudioSampleRateHz = 48000;
    static constexpr int kAudioChannelCount = 2;

    // Average video bits per second by codec, quality and frame rate (up to 30, or 31 and above).
    static int64_t videoBitRate(ExportCodec codec, ExportQuality quality, int frameRate);
    // The video track: the codec's profile (H.264 High with CABAC, HEVC Main), the bit rate of the
    // table, a key frame at least every 2 s, frame reordering, BT.709, not in real time. Sides
    // are taken to whole pixels by dropping any fraction.
    static platform::VideoOutputSettings videoSettings(int frameRate, ExportQuality quality, ExportCodec codec,
                                                       platform::Size size);
    // AAC, 48 kHz, stereo, 160 kbit/s.
    static const platform::AudioOutputSettings& aacSettings();
    // 32-bit float linear PCM, 48 kHz, stereo, little-endian, interleaved.
    static const platform::AudioOutputSettings& pcmSettings();
    static const PixelBufferAttributes& pixelBufferAttributes();
};

}  // namespace norvale
