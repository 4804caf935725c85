/*
 * Decodes one audio track buffer by buffer into a WaveformFeeder, which is created at the first
 * buffer with a usable format because it needs the sample rate. A failed or cancelled read gives
 * an error, a missing audio track an empty optional, and anything else peaks, possibly without
 * values. The background variant runs the same read on the global thread pool and resumes a
 * Continuation with the result.
 */
#include "editor/WaveformProvider.h"

#include "editor/WaveformFeeder.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"

#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace norvale {

using namespace platform;

QString description(const WaveformError& error) {
    switch (error.code) {
    case WaveformError::Code::cancelled: return QStringLiteral("The waveform read was cancelled.");
    case WaveformError::Code::unreadableAudio: return QStringLiteral("The audio couldn’t be read.");
    case WaveformError::Code::readFailed: return error.text;
    }
    return {};
}

WaveformProvider::Result WaveformProvider::peaks(const Asset& asset, double peaksPerSecond, std::stop_token stop) {
    std::vector<AssetTrack> tracks = asset.tracks(MediaType::audio);
    if (tracks.empty()) return std::optional<WaveformPeaks>();
    // The lowest id wins, so the choice doesn't depend on the order in which the asset lists its
    // tracks.
    const AssetTrack track = *std::min_element(tracks.begin(), tracks.end(), [](const AssetTrack& a, const AssetTrack& b) {
        return a.trackId < b.trackId;
    });
    auto reader = AssetReader::create(asset, track);
    if (!reader) return unexpected(WaveformError{WaveformError::Code::readFailed, reader.error().detailedText()});

    // The track's end bounds the silence a gap may add.
    const MediaTime length = track.duration.isNumeric() ? track.start + track.duration : asset.duration();
    std::optional<WaveformFeeder> feeder;
    while (true) {
        if (stop.stop_requested()) return unexpected(WaveformError{WaveformError::Code::cancelled, {}});
        std::optional<SampleBuffer> sample = (*reader)->copyNextSampleBuffer();
        // No sample means either the end or a failure; the error check after the loop tells which.
        if (!sample) break;
        const auto format = sample->audioFormat();
        if (!format || !format->hasStreamDescription() || !(format->sampleRateHz > 0)) continue;
        if (!feeder) {
            int64_t limit = WaveformFeeder::kNoLimit;
            // Rounds up so that a partial last frame counts: 1.00001 s at 48000 Hz gives 48001
            // frames.
            if (length.isNumeric()) limit = static_cast<int64_t>(std::ceil(std::max(0.0, length.seconds()) * format->sampleRateHz));
            feeder.emplace(format->sampleRateHz, peaksPerSecond, limit);
        }
        const AudioBuffer& audio = sample->audioBuffer();
        if (!format->isInterleaved && format->channelCount > 1) continue;   // the reader gives interleaved sound
        feeder->feed(audio.data(), audio.frameCount() * format->channelCount, format->channelCount,
                     feeder->framePosition(sample->presentationTime()));
    }
    // Comes before the results below, or a read that broke off midway would pass for a complete
    // waveform.
    if (auto error = (*reader)->error()) return unexpected(WaveformError{WaveformError::Code::readFailed, error->detailedText()});
    if (!feeder) return std::optional<WaveformPeaks>(WaveformPeaks{peaksPerSecond, {}});
    return std::optional<WaveformPeaks>(std::move(*feeder).finish());
}

Continuation<WaveformProvider::Result> WaveformProvider::peaksInBackground(std::shared_ptr<const Asset> asset,
                                                                           double peaksPerSecond, std::stop_token stop) {
    Continuation<Result> continuation(stop);
    // The captured shared pointer keeps the asset alive until the read ends, even if the caller
    // has let go of it.
    QThreadPool::globalInstance()->start([continuation, asset = std::move(asset), peaksPerSecond, stop] {
        continuation.resume(peaks(*asset, peaksPerSecond, stop));
    });
    return continuation;
}

}  // namespace norvale
