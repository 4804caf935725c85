/*
 * Renders a composition's audio mix into one PCM file and reports its path, its measurement and
 * the gain applied. All passes run on the renderer's queue and pass files to each other, so a
 * writer is closed before the next pass opens its file. Without normalisation the mix is written
 * directly and limited only if its true peak is too high. With it, the mix is first filtered and
 * levelled into an intermediate file, whose measured loudness sets the gain for the limiter. Every
 * pass measures the samples it writes, and later decisions rest on those measurements.
 */
#include "export/AudioRenderer.h"

#include "editor/AudioFades.h"
#include "export/DynamicsProcessor.h"
#include "export/ExportOptions.h"
#include "export/HighPassFilter.h"
#include "export/OfflineChain.h"
#include "platform/core/Logger.h"
#include "platform/media/CompositionAudioReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

namespace norvale {

using platform::Expected;
using platform::unexpected;
namespace fs = std::filesystem;
using Measurement = LoudnessAnalyzer::Measurement;

namespace {

// The finished audio has the first name on both paths. The other files are steps on the way, which
// a successful render renames onto the result or removes.
const char* const kResultName = "audio.caf";
const char* const kLevelledName = "levelled.caf";
const char* const kLimitedName = "limited.caf";
const char* const kScaledName = "scaled.caf";

ExportFailure audioFailed(const QString& text) { return ExportFailure::of(RenderError::audioFailed(text)); }
ExportFailure audioFailed(const platform::MediaError& error) { return audioFailed(error.detailedText()); }

platform::AudioFormat processingFormat() {
    return platform::AudioFormat::float32(AudioRenderer::kSampleRateHz, AudioRenderer::kChannelCount, false);
}

// One block in the processing format: a run per channel, all of the same length.
struct PlanarBlock {
    std::vector<std::vector<float>> channels;
    std::vector<std::span<const float>> views;
    // Points into `channels`, so those vectors must not be resized after construction. A copied
    // block would still point at the samples of the one it was copied from.
    std::vector<float*> pointers;
    int64_t frames = 0;

    explicit PlanarBlock(int64_t capacity) {
        channels.assign(AudioRenderer::kChannelCount, std::vector<float>(static_cast<size_t>(capacity)));
        for (auto& c : channels) pointers.push_back(c.data());
    }
    // Covers the first `length` frames, which must not exceed the capacity. The returned span
    // refers to `views`, so the next call invalidates it.
    std::span<const std::span<const float>> view(int64_t length) {
        frames = length;
        views.clear();
        for (auto& c : channels) views.emplace_back(c.data(), static_cast<size_t>(length));
        return views;
    }
};

// Multiplies every channel of a handed-out block by `factor`.
void applyGain(float factor, OfflineChain::Block block) {
    for (const std::span<float>& channel : block)
        for (float& sample : channel) sample *= factor;
}

// The result owns the list of views but not the samples. Callers keep it in a local variable while
// a span of it is in use.
std::vector<std::span<const float>> constViews(OfflineChain::Block block) {
    std::vector<std::span<const float>> views;
    for (const std::span<float>& channel : block) views.emplace_back(channel.data(), channel.size());
    return views;
}

// Measures a block only after the file has taken it, so the measurement describes what was
// written. The frame count comes from the first channel, so all channels must be equally long. An
// empty block is skipped without an error.
Expected<void, ExportFailure> writeBlock(platform::AudioFile& file, LoudnessAnalyzer& analyzer,
                                         std::span<const std::span<const float>> block) {
    if (block.empty() || block.front().empty()) return {};
    std::vector<const float*> pointers;
    for (const auto& channel : block) pointers.push_back(channel.data());
    if (auto written = file.write(pointers, static_cast<int64_t>(block.front().size())); !written)
        return unexpected(audioFailed(written.error()));
    analyzer.process(block);
    return {};
}

// The frames still inside a chain: as many silent frames as its latency go in after the input,
// so what comes out is exactly as long as what went in.
template <class Write>
Expected<void, ExportFailure> drainLatency(OfflineChain& chain, Write&& write) {
    // Feeds the silence in pieces of at most one block: a latency of two and a half blocks takes
    // three calls, the last with half a block. A call that yields no output still reaches `write`,
    // which has to accept an empty optional.
    for (int owed = chain.latency(); owed > 0;) {
        const int n = std::min(owed, AudioRenderer::kBlockFrames);
        auto rendered = chain.render({}, n);
        if (!rendered) return unexpected(audioFailed(rendered.error()));
        if (auto written = write(*rendered); !written) return written;
        owed -= n;
    }
    return {};
}

// Renaming replaces an existing target. Both files lie in the same directory, so no data has to be
// copied.
Expected<void, ExportFailure> replaceItem(const fs::path& target, const fs::path& replacement) {
    std::error_code ec;
    fs::rename(replacement, target, ec);
    if (ec) return unexpected(audioFailed(platform::MediaError::fromErrno(ec.value())));
    return {};
}

// A braced list would have to copy its elements, which a unique_ptr does not allow.
std::vector<std::unique_ptr<ProcessingUnit>> single(std::unique_ptr<ProcessingUnit> unit) {
    std::vector<std::unique_ptr<ProcessingUnit>> units;
    units.push_back(std::move(unit));
    return units;
}

// For the log line only, where a loudness that could not be measured prints as minus infinity.
double orMinusInfinity(const std::optional<double>& v) { return v ? *v : -std::numeric_limits<double>::infinity(); }

}  // namespace

// A linear peak of 1 gives 0 dB and 0.5 gives about -6.02 dB. Silence gives minus infinity, which
// lies below any threshold it is compared with.
double truePeakDb(double linearPeak) {
    return linearPeak > 0 ? 20 * std::log10(linearPeak) : -std::numeric_limits<double>::infinity();
}

const std::map<int, double>& AudioRenderer::dynamicsParameters() {
    // Maps parameter ids to values. The map is built once and walked in ascending order of id.
    static const std::map<int, double> parameters{
        {0, -24}, {1, 16}, {2, 1}, {3, -100}, {4, 0.05}, {5, 0.3}, {6, 0},
    };
    return parameters;
}

AudioRenderer::AudioRenderer(BuiltComposition composition, bool normalisesLoudness, double loudnessTarget,
                             fs::path directory, std::shared_ptr<platform::SerialQueue> queue)
    : m_composition(std::move(composition)),
      m_normalisesLoudness(normalisesLoudness),
      m_loudnessTarget(loudnessTarget),
      m_directory(std::move(directory)),
      m_queue(std::move(queue)) {}

AudioRenderer::~AudioRenderer() = default;

platform::Continuation<AudioRenderer::Result> AudioRenderer::render(std::function<void(double)> progress,
                                                                      std::stop_token stop) {
    platform::Continuation<Result> done;
    // Without audio tracks the answer is an empty optional and not a failure, and nothing is
    // queued.
    if (m_composition.audioTracks.empty()) {
        done.resume(std::optional<Output>());
        return done;
    }
    // The cancellation handler lives as long as the work.
    auto onStop = std::make_shared<std::stop_callback<std::function<void()>>>(stop, [this] { cancel(); });
    // The job holds a plain `this`, so the renderer must live until the job has finished. If a
    // stop was requested earlier, the callback has already called cancel() when it was
    // constructed, and the job notices at its first check.
    m_queue->async([this, done, onStop, progress = std::move(progress)] {
        auto result = renderOnQueue(progress);
        if (result) done.resume(std::optional<Output>(std::move(*result)));
        else done.resume(unexpected(result.error()));
    });
    return done;
}

Expected<AudioRenderer::Output, ExportFailure> AudioRenderer::renderOnQueue(const std::function<void(double)>& progress) {
    NORVALE_ASSERT_ON(*m_queue);
    return m_normalisesLoudness ? renderNormalised(progress) : renderWithoutNormalisation(progress);
}

// Hands the mix to `deliver` in planar blocks of at most kBlockFrames, together with the number of
// frames delivered so far, the current block included. The block is reused, so `deliver` must not
// keep its views. A failure it returns ends the reading and is passed on.
AudioRenderer::Step AudioRenderer::readMix(const Deliver& deliver) {
    platform::CompositionAudioReader reader(m_composition.composition, m_composition.audioTracks);
    const std::vector<AudioFades::SampleRamp> ramps =
        AudioFades::sampleRamps(m_composition.segments, m_composition.levels, kSampleRateHz);
    PlanarBlock block(kBlockFrames);
    int64_t position = 0;
    for (;;) {
        if (isCancelled()) return unexpected(ExportFailure::cancelled());
        std::optional<platform::SampleBuffer> sample = reader.copyNextSampleBuffer();
        if (!sample) break;
        const platform::AudioBuffer& buffer = sample->audioBuffer();
        const int64_t frames = buffer.frameCount();
        // A buffer without frames is not the end of the mix; only a missing buffer is.
        if (frames <= 0) continue;
        for (int64_t first = 0; first < frames; first += kBlockFrames) {
            const int64_t count = std::min<int64_t>(kBlockFrames, frames - first);
            // The samples arrive interleaved: with two channels, the second channel of frame 3 is
            // at index 7. They are split up because the chain, the analyzer and the file writer
            // work on one run per channel.
            const float* interleaved = buffer.data() + first * kChannelCount;
            for (int64_t f = 0; f < count; ++f)
                for (int c = 0; c < kChannelCount; ++c) block.channels[static_cast<size_t>(c)][static_cast<size_t>(f)] = interleaved[f * kChannelCount + c];
            // The volume automation, exactly on the mix's samples.
            for (const AudioFades::SampleRamp& ramp : ramps) {
                // Cuts the ramp to the part inside this block, in frames of the whole mix. For a
                // block of 512 frames at 1000 and a ramp of 100 frames at 1200, begin is 1200 and
                // end is 1300, which are samples 200 to 299 of the block.
                const int64_t begin = std::max(position, ramp.start);
                const int64_t end = std::min(position + count, ramp.start + ramp.length);
                // Also skips a ramp of length zero, which would otherwise be a divisor in the next
                // step.
                if (begin >= end) continue;
                const float slope = (ramp.to - ramp.from) / static_cast<float>(ramp.length);
                // Counts the gain from the start of the ramp and not of the block, so a ramp that
                // spans several blocks continues without a jump. For a ramp from 0 to 1 over 1000
                // frames, a block that begins 250 frames into it starts at 0.25.
                const float g0 = ramp.from + slope * static_cast<float>(begin - ramp.start);
                for (auto& channel : block.channels)
                    for (int64_t s = begin; s < end; ++s)
                        channel[static_cast<size_t>(s - position)] *= g0 + slope * static_cast<float>(s - begin);
            }
            position += count;
            if (auto delivered = deliver(block.view(count), position); !delivered) return delivered;
        }
    }
    // The reader also stops handing out buffers when it fails, so only this check tells a broken
    // read from the end of the mix.
    if (auto failure = reader.error()) return unexpected(ExportFailure::of(RenderError::readFailed(failure->detailedText())));
    return {};
}

Expected<std::unique_ptr<platform::AudioFile>, ExportFailure> AudioRenderer::makeOutputFile(const fs::path& url) {
    std::error_code ignored;
    // Clears away what an earlier pass or run left under this name. That there is usually nothing
    // to remove is no error, hence the ignored code.
    fs::remove(url, ignored);
    auto file = platform::AudioFile::createForWriting(url.string(), ExportOptions::pcmSettings());
    if (!file) return unexpected(audioFailed(file.error()));
    return std::move(*file);
}

Expected<AudioRenderer::Output, ExportFailure> AudioRenderer::renderWithoutNormalisation(
    const std::function<void(double)>& progress) {
    // At least 1, so that a composition without duration does not lead to a division by zero in
    // the progress.
    const double total = std::max(1.0, m_composition.duration.seconds() * kSampleRateHz);
    const fs::path url = m_directory / kResultName;
    LoudnessAnalyzer analyzer(kSampleRateHz, kChannelCount);
    auto file = makeOutputFile(url);
    if (!file) return unexpected(file.error());
    auto mixed = readMix([&](Block block, int64_t framesRead) -> Step {
        if (auto written = writeBlock(**file, analyzer, block); !written) return written;
        if (progress) progress(std::min(1.0, static_cast<double>(framesRead) / total));
        return {};
    });
    if (!mixed) return unexpected(mixed.error());
    // Closed before the file is handed out or limit() opens it for reading.
    if (auto closed = (*file)->close(); !closed) return unexpected(audioFailed(closed.error()));
    Measurement measurement = analyzer.measurement();
    // Written as a negated comparison, so a NaN peak also counts as not too high. The mix then
    // stays as it was written, with a gain of 0.
    if (!(measurement.truePeak > kTruePeakThresholdDb)) return Output{url, measurement, 0};
    qCInfo(lcExport, "Mix peaks at %.*f dBTP; limiting", 2, measurement.truePeak);
    // The limiter gets no gain of its own here, so the fixed trim that limit() applies afterwards
    // is the whole change in level. capTruePeak adds its own shift to this figure.
    double gain = kLimiterTrimDb;
    const fs::path limited = m_directory / kLimitedName;
    // A file cannot be read and rewritten in one pass, so the limited version gets its own name
    // and then replaces the result.
    auto limitedMeasurement = limit(url, limited, 0, nullptr);
    if (!limitedMeasurement) return unexpected(limitedMeasurement.error());
    if (auto replaced = replaceItem(url, limited); !replaced) return unexpected(replaced.error());
    auto capped = capTruePeak(url, *limitedMeasurement, gain);
    if (!capped) return unexpected(capped.error());
    return Output{url, *capped, gain};
}

Expected<AudioRenderer::Output, ExportFailure> AudioRenderer::renderNormalised(const std::function<void(double)>& progress) {
    const double total = std::max(1.0, m_composition.duration.seconds() * kSampleRateHz);
    const fs::path url = m_directory / kResultName;
    const fs::path levelled = m_directory / kLevelledName;
    LoudnessAnalyzer analyzer(kSampleRateHz, kChannelCount);
    auto file = makeOutputFile(levelled);
    if (!file) return unexpected(file.error());

    auto dynamics = std::make_unique<DynamicsProcessor>();
    for (const auto& [id, value] : dynamicsParameters()) {
        // Has to happen before the unit is moved into the chain. A refused value ends the render,
        // so the mix is not levelled with settings other than these.
        const auto status = dynamics->setParameter(id, value);
        if (status != DynamicsProcessor::ParameterStatus::accepted)
            return unexpected(audioFailed(QStringLiteral("Audio unit parameter %1 rejected (%2)").arg(id).arg(static_cast<int>(status))));
    }
    OfflineChain::Units units;
    // The filter stands ahead of the dynamics unit, so that low rumble does not steer the
    // levelling.
    units.push_back(std::make_unique<HighPassFilter>(kHighPassHz));
    units.push_back(std::move(dynamics));
    auto chain = OfflineChain::make(std::move(units), processingFormat());
    if (!chain) return unexpected(audioFailed(chain.error()));

    auto writeHandedOut = [&](const std::optional<OfflineChain::Block>& handed) -> Step {
        // The chain may have nothing to hand out for a call, which is not an error.
        if (!handed) return {};
        const auto views = constViews(*handed);
        return writeBlock(**file, analyzer, views);
    };
    auto mixed = readMix([&](Block block, int64_t framesRead) -> Step {
        auto rendered = (*chain)->render(block, static_cast<int>(block.front().size()));
        if (!rendered) return unexpected(audioFailed(rendered.error()));
        if (auto written = writeHandedOut(*rendered); !written) return written;
        // Levelling fills the first part of the progress and limiting the rest. With a share of
        // 0.6, a mix read halfway reports 0.3 and a file limited halfway reports 0.8.
        if (progress) progress(kLevellingShare * std::min(1.0, static_cast<double>(framesRead) / total));
        return {};
    });
    if (!mixed) return unexpected(mixed.error());
    // Must come before closing, or the end of the mix would remain inside the chain.
    if (auto drained = drainLatency(**chain, writeHandedOut); !drained) return unexpected(drained.error());
    if (auto closed = (*file)->close(); !closed) return unexpected(audioFailed(closed.error()));
    file->reset();
    // The gain is the distance to the target plus what the trim takes away after the limiter. With
    // a target of -16, a measured -24 and a trim of -1, it is 8 + 1 = 9 dB. Without a measurable
    // loudness it starts from 0.
    const std::optional<double> levelledLoudness = analyzer.measurement().integratedLoudness;

    // The gain is clamped to what the limiter applies, so the reported gain is the one used.
    double gain = levelledLoudness ? std::min(kMaximumGainDb, m_loudnessTarget - *levelledLoudness - kLimiterTrimDb) : 0;
    gain = std::clamp(gain, kMinimumGainDb, kMaximumGainDb);
    const std::function<void(double)> limiterProgress = [&](double p) {
        if (progress) progress(kLevellingShare + (1 - kLevellingShare) * p);
    };
    auto result = limit(levelled, url, gain, &limiterProgress);
    if (!result) return unexpected(result.error());
    // Limiting peaks can cost loudness, so a result too far below the target gets one more pass
    // with more gain. One that is too loud does not, and at the maximum gain a repeat would change
    // nothing.
    if (result->integratedLoudness && *result->integratedLoudness < m_loudnessTarget - kSecondPassThresholdLu &&
        gain < kMaximumGainDb) {
        // Raises the gain by the shortfall, but by no more than the largest step: if that is 3 dB
        // and the result is 5 LU short, 3 dB are added.
        gain = std::min(kMaximumGainDb, gain + std::min(kSecondPassMaximumStepDb, m_loudnessTarget - *result->integratedLoudness));
        gain = std::clamp(gain, kMinimumGainDb, kMaximumGainDb);
        // Starts again from the levelled file, so the audio is not limited twice and `gain` stays
        // the total. No progress is passed, because the first pass has already used up its share.
        result = limit(levelled, url, gain, nullptr);
        if (!result) return unexpected(result.error());
    }
    auto capped = capTruePeak(url, *result, gain);
    if (!capped) return unexpected(capped.error());
    std::error_code ignored;
    fs::remove(levelled, ignored);
    qCInfo(lcExport, "Audio: levelled %.*f LUFS, gain %.*f dB, result %.*f LUFS, %.*f dBTP", 1,
           orMinusInfinity(levelledLoudness), 1, gain, 1, orMinusInfinity(capped->integratedLoudness), 1, capped->truePeak);
    return Output{url, *capped, gain};
}

// Limits `from` into `to` and returns the measurement of the written result. `preGainDb` goes into
// the limiter, while the trim is applied to its output before measuring and writing. `progress`
// may be null.
Expected<Measurement, ExportFailure> AudioRenderer::limit(const fs::path& from, const fs::path& to, double preGainDb,
                                                          const std::function<void(double)>* progress) {
    LoudnessAnalyzer analyzer(kSampleRateHz, kChannelCount);
    auto source = platform::AudioFile::openForReading(from.string());
    if (!source) return unexpected(audioFailed(source.error()));
    auto destination = makeOutputFile(to);
    if (!destination) return unexpected(destination.error());
    auto chain = OfflineChain::make(single(OfflineChain::makeLimiter(preGainDb)), processingFormat());
    if (!chain) return unexpected(audioFailed(chain.error()));
    // Converts decibels to a factor on the samples: -6 dB is about 0.501.
    const float trim = static_cast<float>(std::pow(10.0, kLimiterTrimDb / 20));
    const double total = static_cast<double>(std::max<int64_t>(1, (*source)->length()));
    auto writeHandedOut = [&](const std::optional<OfflineChain::Block>& handed) -> Step {
        if (!handed) return {};
        applyGain(trim, *handed);
        const auto views = constViews(*handed);
        return writeBlock(**destination, analyzer, views);
    };
    while ((*source)->framePosition() < (*source)->length()) {
        if (isCancelled()) return unexpected(ExportFailure::cancelled());
        PlanarBlock block(kBlockFrames);
        auto read = (*source)->read(block.pointers, kBlockFrames);
        if (!read) return unexpected(audioFailed(read.error()));
        // Ends the loop if the file yields nothing before its stated length, which would otherwise
        // repeat forever.
        if (*read == 0) break;
        // A read may return less than a full block, so only the frames that were read go into the
        // chain.
        auto rendered = (*chain)->render(block.view(*read), static_cast<int>(*read));
        if (!rendered) return unexpected(audioFailed(rendered.error()));
        if (auto written = writeHandedOut(*rendered); !written) return unexpected(written.error());
        if (progress && *progress) (*progress)(static_cast<double>((*source)->framePosition()) / total);
    }
    if (auto drained = drainLatency(**chain, writeHandedOut); !drained) return unexpected(drained.error());
    if (auto closed = (*destination)->close(); !closed) return unexpected(audioFailed(closed.error()));
    return analyzer.measurement();
}

Expected<Measurement, ExportFailure> AudioRenderer::capTruePeak(const fs::path& file, Measurement measurement,
                                                                double& gainDb) {
    if (!(measurement.truePeak > kTruePeakThresholdDb)) return measurement;
    // Lowering all samples by the same number of decibels lowers the peak by just as much, so no
    // second limiter is needed. With a peak at -0.4 and an aim of -1.2, the shift is -0.8 dB,
    // which is also added to the caller's gain.
    const double shift = kTruePeakAimDb - measurement.truePeak;
    qCInfo(lcExport, "True peak %.*f dBTP after limiting; lowering by %.*f dB", 2, measurement.truePeak, 2, -shift);
    gainDb += shift;
    return scale(file, shift);
}

// Rewrites the file through a sibling that then takes its name. The returned measurement is taken
// anew from the scaled samples and replaces the caller's old one.
Expected<Measurement, ExportFailure> AudioRenderer::scale(const fs::path& file, double db) {
    LoudnessAnalyzer analyzer(kSampleRateHz, kChannelCount);
    const fs::path scaled = file.parent_path() / kScaledName;
    auto input = platform::AudioFile::openForReading(file.string());
    if (!input) return unexpected(audioFailed(input.error()));
    auto output = makeOutputFile(scaled);
    if (!output) return unexpected(output.error());
    const float factor = static_cast<float>(std::pow(10.0, db / 20));
    while ((*input)->framePosition() < (*input)->length()) {
        if (isCancelled()) return unexpected(ExportFailure::cancelled());
        PlanarBlock block(kBlockFrames);
        auto read = (*input)->read(block.pointers, kBlockFrames);
        if (!read) return unexpected(audioFailed(read.error()));
        if (*read == 0) break;
        for (auto& channel : block.channels)
            for (int64_t f = 0; f < *read; ++f) channel[static_cast<size_t>(f)] *= factor;
        if (auto written = writeBlock(**output, analyzer, block.view(*read)); !written) return unexpected(written.error());
    }
    // Releases the source before it is replaced. The output is closed before the rename as well,
    // so the result's name refers to a completely written file.
    input->reset();
    if (auto closed = (*output)->close(); !closed) return unexpected(audioFailed(closed.error()));
    if (auto replaced = replaceItem(file, scaled); !replaced) return unexpected(replaced.error());
    return analyzer.measurement();
}

}  // namespace norvale
