/*
 * Turns the size of the captured content and the take's options into a normalised settings value,
 * and that value into the full configuration of a stream. Whatever needs limiting or choosing is
 * settled when the settings are made, so the configuration step copies it, adds fixed values and
 * derives a few fields. Equality covers the settings alone, since the rest of a configuration
 * follows from them.
 */
#include "capture/ScreenStreamSettings.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace norvale {

int64_t evenPixelDimension(double value) {
    // 1080.5 rounds to 1081, halves to 540.5, floors to 540 and gives 1080; 0, 1 and negative
    // sizes end at 2.
    const double rounded = std::round(value);   // halves away from zero
    const double even = 2 * std::floor(rounded / 2);
    return std::max<int64_t>(2, static_cast<int64_t>(even));
}

ScreenStreamSettings ScreenStreamSettings::make(platform::Size pixelSize, std::optional<platform::Rect> sourceRect,
                                                bool hasWindow, int64_t frameRate, bool showsCursor,
                                                bool showsClicks, bool systemAudio) {
    ScreenStreamSettings s;
    s.width = evenPixelDimension(pixelSize.width);
    s.height = evenPixelDimension(pixelSize.height);
    s.sourceRect = sourceRect;
    // Click marks are drawn into BGRA frames; without them the stream can deliver NV12 directly.
    s.pixelFormat = showsClicks ? kPixelFormatBGRA : kPixelFormat420v;
    // Clamping before the cast keeps the rate within int32_t and above zero: 60 gives an interval
    // of 1/60 s, while 0 or a negative rate gives 1/1 s.
    const int64_t rate = std::clamp<int64_t>(frameRate, 1, INT32_MAX);
    s.minimumFrameInterval = platform::MediaTime(1, static_cast<int32_t>(rate));
    s.showsCursor = showsCursor;
    s.showsClicks = showsClicks;
    s.capturesAudio = systemAudio;
    s.isWindowCapture = hasWindow;
    return s;
}

ScreenStreamConfiguration ScreenStreamSettings::makeConfiguration() const {
    ScreenStreamConfiguration c;
    c.width = width;
    c.height = height;
    if (sourceRect) c.sourceRect = sourceRect;
    c.pixelFormat = pixelFormat;
    c.colorSpaceName = "sRGB";
    // Only the YCbCr format needs a matrix; BGRA frames stay RGB.
    c.colorMatrix = pixelFormat == kPixelFormat420v ? ScreenStreamConfiguration::ColorMatrix::itu709
                                                    : ScreenStreamConfiguration::ColorMatrix::none;
    c.minimumFrameInterval = minimumFrameInterval;
    c.queueDepth = kQueueDepth;
    c.showsCursor = showsCursor;
    c.showMouseClicks = showsClicks;
    c.ignoreShadowsSingleWindow = isWindowCapture;
    c.scalesToFit = isWindowCapture;
    c.capturesAudio = capturesAudio;
    c.sampleRateHz = kAudioSampleRateHz;
    c.channelCount = kAudioChannelCount;
    c.excludesCurrentProcessAudio = true;   // our own sounds never go into the take
    c.captureMicrophone = false;            // the microphone has its own path
    return c;
}

bool operator==(const ScreenStreamSettings& a, const ScreenStreamSettings& b) {
    auto sameRect = [](const std::optional<platform::Rect>& x, const std::optional<platform::Rect>& y) {
        // Past this check both are present or both empty, so testing x alone covers y too.
        if (x.has_value() != y.has_value()) return false;
        return !x || x->standardized() == y->standardized();
    };
    return a.width == b.width && a.height == b.height && sameRect(a.sourceRect, b.sourceRect) &&
           a.pixelFormat == b.pixelFormat && a.minimumFrameInterval == b.minimumFrameInterval &&
           a.showsCursor == b.showsCursor && a.showsClicks == b.showsClicks && a.capturesAudio == b.capturesAudio &&
           a.isWindowCapture == b.isWindowCapture;
}

}  // namespace norvale
