#pragma once
// The comparable value from which a take's screen stream is configured. Two equal settings
// need no reconfiguration of a running stream.

#include "platform/core/Geometry.h"
#include "platform/core/MediaTime.h"

#include <cstdint>
#include <optional>

namespace norvale {

// What the screen stream is asked to deliver; the stream's own configuration.
struct ScreenStreamConfiguration {
    enum class ColorMatrix { none, itu709 };

    int64_t width = 2;
    int64_t height = 2;
    std::optional<platform::Rect> sourceRect;
    uint32_t pixelFormat = 0;
    const char* colorSpaceName = "sRGB";
    ColorMatrix colorMatrix = ColorMatrix::none;
    platform::MediaTime minimumFrameInterval;
    int queueDepth = 0;
    bool showsCursor = false;
    bool showMouseClicks = false;
    bool ignoreShadowsSingleWindow = false;
    bool scalesToFit = false;
    bool capturesAudio = false;
    int sampleRateHz = 0;
    int channelCount = 0;
    bool excludesCurrentProcessAudio = false;
    bool captureMicrophone = false;
};

struct ScreenStreamSettings {
    static constexpr uint32_t kPixelFormatBGRA = 0x42475241;   // 'BGRA'
    static constexpr uint32_t kPixelFormat420v = 0x34323076;   // '420v': NV12, video range
    static constexpr int kQueueDepth = 5;
    static constexpr int kAudioSampleRateHz = 48000;
    static constexpr int kAudioChannelCount = 2;

    int64_t width = 2;                            // even, at least 2
    int64_t height = 2;                           // even, at least 2
    std::optional<platform::Rect> sourceRect;     // display-relative points, regions only
    uint32_t pixelFormat = kPixelFormat420v;
    platform::MediaTime minimumFrameInterval;
    bool showsCursor = false;
    bool showsClicks = false;
    bool capturesAudio = false;
    bool isWindowCapture = false;

    // From the content's pixel size, source rectangle and window, and the take's options.
    static ScreenStreamSettings make(platform::Size pixelSize, std::optional<platform::Rect> sourceRect,
                                     bool hasWindow, int64_t frameRate, bool showsCursor, bool showsClicks,
                                     bool systemAudio);
    // From anything shaped like the captured content (pixelSize, sourceRect, windowID) and the
    // recording options (frameRate, showsCursor, showsClicks, systemAudio).
    template <class Content, class Options>
    static ScreenStreamSettings from(const Content& content, const Options& options) {
        return make(content.pixelSize, content.sourceRect, content.windowID.has_value(), options.frameRate,
                    options.showsCursor, options.showsClicks, options.systemAudio);
    }

    ScreenStreamConfiguration makeConfiguration() const;

    friend bool operator==(const ScreenStreamSettings& a, const ScreenStreamSettings& b);
};

// Rounds half away from zero, halves, floors, doubles and keeps at least 2: an even size.
int64_t evenPixelDimension(double value);

}  // namespace norvale
