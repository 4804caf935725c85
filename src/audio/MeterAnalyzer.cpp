/*
 * Turns samples into meter readings one slice at a time. accumulate adds to the current slice, and
 * when analyze finds it full, completeSlice converts it to decibels, applies the ballistics,
 * publishes and clears it. Hold and clip periods run on the audio's own time, not on the time of
 * the call.
 */
#include "audio/MeterAnalyzer.h"

#include "audio/MeterChannel.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

constexpr double kSliceSeconds = 0.01;
constexpr double kWindowSeconds = 0.3;
constexpr double kPeakFallDbPerSecond = 20.0;
constexpr double kHoldSeconds = 1.5;
constexpr double kClipShowSeconds = 2.5;
constexpr float kClipMagnitude = 0.999f;

}  // namespace

// 48 kHz gives 480 frames. At 20 Hz the product rounds to 0, and without the minimum of 1 the loop
// in analyze would never advance.
int64_t MeterAnalyzer::sliceLength(double sampleRate) {
    return std::max<int64_t>(std::llround(kSliceSeconds * sampleRate), 1);
}

int64_t MeterAnalyzer::windowLength(double sampleRate) {
    return std::llround(kWindowSeconds * sampleRate);
}

int64_t MeterAnalyzer::accumulate(const float* samples, int64_t count) {
    float peak = slicePeak;
    double energy = 0;
    for (int64_t i = 0; i < count; ++i) {
        const float v = std::isfinite(samples[i]) ? samples[i] : 0.0f;
        peak = std::max(peak, std::fabs(v));
        energy += static_cast<double>(v) * v;
    }
    slicePeak = peak;
    sliceEnergy += energy;
    sliceFrames += count;
    return count;
}

void MeterAnalyzer::completeSlice(double t, double sampleRate, MeterChannel& channel, uint64_t dueNs) {
    const int64_t length = sliceLength(sampleRate);
    // A 10 ms slice lets the peak fall by 0.2 dB.
    const float decay = static_cast<float>(static_cast<double>(length) / sampleRate * kPeakFallDbPerSecond);
    MeterReading& reading = ballistics.reading;

    const float level = slicePeak > 0 ? std::max(20.0f * std::log10(slicePeak), MeterReading::kSilentDb)
                                      : MeterReading::kSilentDb;
    // The peak rises at once but falls slowly: silence after -6 dB reads -6.2 dB one slice later.
    reading.peak = std::max({level, reading.peak - decay, MeterReading::kSilentDb});
    if (level >= reading.peakHold) {
        reading.peakHold = level;
        ballistics.holdUntil = t + kHoldSeconds;
    } else if (t >= ballistics.holdUntil) {
        // Follows the falling peak, not the slice's level, so the held peak does not drop below
        // the shown one.
        reading.peakHold = reading.peak;
    }
    if (slicePeak >= kClipMagnitude) ballistics.clipUntil = t + kClipShowSeconds;
    reading.isClipping = t < ballistics.clipUntil;

    // Added before the sum is taken, so the loudness includes this slice. A steady 0.5 has a mean
    // square of 0.25, about -6 dB.
    ballistics.addSlice(length, windowLength(sampleRate), sliceEnergy);
    const double held = ballistics.heldEnergy();
    reading.rms = held > 0 && ballistics.windowFrames > 0
                      ? std::max(static_cast<float>(10.0 * std::log10(held / static_cast<double>(ballistics.windowFrames))),
                                 MeterReading::kSilentDb)
                      : MeterReading::kSilentDb;

    channel.publish(reading, dueNs);
    slicePeak = 0;
    sliceEnergy = 0;
    sliceFrames = 0;
}

}  // namespace norvale
