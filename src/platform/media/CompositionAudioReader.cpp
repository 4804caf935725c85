/*
 * Renders chosen audio tracks of a composition into one stereo stream, buffer by buffer. Each
 * track gets a `TrackCursor`, which walks its segments forward and opens a `PieceSource` for the
 * one being read; that source decodes, trims, resamples and, where the speed differs from 1,
 * changes the tempo. The cursor then applies the volume ramps and `copyNextSampleBuffer` sums the
 * tracks. Timeline positions are whole samples from `sampleAt`, so neighbouring segments share the
 * same rounded boundary. Reading goes forward only, and the first error ends the stream for good.
 */
#include "platform/media/CompositionAudioReader.h"

#include "platform/media/AssetReader.h"
#include "platform/media/AudioResampler.h"
#include "platform/media/AudioTempoFilter.h"

#include <algorithm>
#include <cmath>

namespace norvale::platform {

namespace {

constexpr int kChannels = CompositionAudioReader::kChannelCount;
constexpr int64_t kRate = CompositionAudioReader::kSampleRateHz;

// The resampler reports failures as text, which is wrapped here so that callers deal with one
// error type.
MediaError converterError(const QString& text) { return MediaError::other(text); }

// The sound of one non-empty segment from a point inside it, as 48 kHz stereo at the
// segment's speed. Hands out whatever the source gives; the caller cuts or pads it.
class PieceSource {
public:
    // `rate` is source length over timeline length: 2 plays twice as fast. Exactly 1 leaves the
    // tempo filter out.
    PieceSource(const CompositionTrack& track, const MediaTime& sourceStart, const MediaTime& sourceEnd, double rate)
        : m_track(track), m_sourceStart(sourceStart), m_sourceEnd(sourceEnd), m_rate(rate) {}

    // Up to `frames` frames into `out`; fewer only at the end of the piece.
    Expected<int64_t, MediaError> read(float* out, int64_t frames) {
        // Sizes in `m_pending` are in floats, hence the factor for channels. One `fill` may add
        // nothing, for instance while the filters are still gathering input, so it is repeated
        // until there is enough or the piece has ended.
        while (static_cast<int64_t>(m_pending.size() - m_offset) < frames * kChannels && !m_outputEnded) {
            if (auto filled = fill(); !filled) return unexpected(filled.error());
        }
        const int64_t available = static_cast<int64_t>(m_pending.size() - m_offset) / kChannels;
        const int64_t n = std::min(frames, available);
        std::copy_n(m_pending.begin() + static_cast<std::ptrdiff_t>(m_offset), n * kChannels, out);
        m_offset += static_cast<size_t>(n * kChannels);
        // Consumed samples are dropped once more than 65536 floats (32768 stereo frames) have
        // built up. Erasing at each read would move the remaining samples every time.
        if (m_offset > (1u << 16)) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_offset));
            m_offset = 0;
        }
        return n;
    }

private:
    // Called on the first `fill`, so constructing a piece neither reads nor fails.
    Expected<void, MediaError> open() {
        auto reader = AssetReader::create(*m_track.asset(), *m_track.sourceTrack(), AssetReader::Options{m_sourceStart, false});
        if (!reader) return unexpected(reader.error());
        m_reader = std::move(*reader);
        if (m_rate != 1) {
            // The tempo filter sits behind the resampler, so it can be set up for the output rate
            // and channels before the source format is known.
            auto tempo = AudioTempoFilter::create(m_rate, kRate, kChannels);
            if (!tempo) return unexpected(tempo.error());
            m_tempo = std::move(*tempo);
        }
        return {};
    }

    // Passes converted frames on, through the tempo change when there is one.
    Expected<void, MediaError> deliver(const float* samples, int64_t frames) {
        // The resampler may hold input back and give no frames yet, which is not an error.
        if (frames <= 0) return {};
        if (!m_tempo) {
            m_pending.insert(m_pending.end(), samples, samples + frames * kChannels);
            return {};
        }
        if (auto pushed = m_tempo->push(samples, frames); !pushed) return unexpected(pushed.error());
        // The filter appends straight to `m_pending`. Its answer about the end is not needed here,
        // since input is still coming.
        if (auto pulled = m_tempo->pull(m_pending); !pulled) return unexpected(pulled.error());
        return {};
    }

    // Drains the stages in the order of the signal: the resampler's tail goes through `deliver`,
    // and so through the tempo filter, before that filter is told to finish. Finishing it first
    // would leave the tail no way through.
    Expected<void, MediaError> endInput() {
        m_inputEnded = true;
        if (m_resampler) {
            // Room for at least one frame, since with a zero capacity the flush could not hand
            // anything over.
            std::vector<float> tail(static_cast<size_t>(std::max<int64_t>(m_resampler->maximumOutput(0), 1) * kChannels));
            for (;;) {
                auto n = m_resampler->flush(tail.data(), static_cast<int64_t>(tail.size()) / kChannels);
                if (!n) return unexpected(converterError(n.error()));
                if (*n <= 0) break;
                if (auto delivered = deliver(tail.data(), *n); !delivered) return delivered;
            }
        }
        if (m_tempo) {
            if (auto finished = m_tempo->finish(); !finished) return finished;
            // `pull` appends what is ready and returns false once the filter has been emptied.
            for (;;) {
                auto more = m_tempo->pull(m_pending);
                if (!more) return unexpected(more.error());
                if (!*more) break;
            }
        }
        m_outputEnded = true;
        return {};
    }

    // Takes one step: it handles at most one source buffer and leaves the looping to `read`.
    // Success does not mean that samples were added.
    Expected<void, MediaError> fill() {
        // `endInput` sets both flags when it succeeds, so this is reached after it failed partway;
        // the piece then counts as ended.
        if (m_inputEnded) {
            m_outputEnded = true;
            return {};
        }
        if (!m_reader)
            if (auto opened = open(); !opened) return opened;
        std::optional<SampleBuffer> sample = m_reader->copyNextSampleBuffer();
        // Checked before the missing sample, because otherwise a read failure would pass for the
        // normal end of the track.
        if (auto failure = m_reader->error()) return unexpected(*failure);
        if (!sample) return endInput();
        const auto format = sample->audioFormat();
        if (!format || sample->numSamples() <= 0) return {};
        // The resampler is made from the first buffer that has a format and samples, since the
        // source's rate and channel count are taken from there.
        if (!m_resampler) {
            m_sourceRateHz = format->sampleRateHz;
            m_sourceChannels = format->channelCount;
            auto resampler = AudioResampler::create(m_sourceRateHz, kRate, m_sourceChannels, kChannels);
            if (!resampler) return unexpected(converterError(resampler.error()));
            m_resampler = std::move(*resampler);
            // Frames of the source piece, counted from its start; the first buffer may begin
            // before it.
            m_sourceFrames = std::llround((m_sourceEnd - m_sourceStart).seconds() * m_sourceRateHz);
            // Negative when the buffer begins before the piece: 10 ms early at 48000 Hz gives
            // -480.
            m_position = std::llround((sample->presentationTime() - m_sourceStart).seconds() * m_sourceRateHz);
        }
        // The resampler and the frame counts are tied to the first buffer's format, so a change
        // cannot be carried on.
        if (format->sampleRateHz != m_sourceRateHz || format->channelCount != m_sourceChannels)
            return unexpected(converterError(QStringLiteral("The sound changes format inside the track")));
        const AudioBuffer& buffer = sample->audioBuffer();
        const int64_t count = buffer.frameCount();
        // Trims the buffer to the piece. With `m_position` at -480 and 1024 frames, `first` is 480
        // and the next position is 544. If the piece has 1000 frames, a second buffer of 1024 is
        // used up to `last` = 456. A buffer wholly outside gives an empty span.
        const int64_t first = std::clamp<int64_t>(-m_position, 0, count);
        const int64_t last = std::clamp<int64_t>(m_sourceFrames - m_position, 0, count);
        // Counts the whole buffer, including trimmed frames, because positions follow the source
        // and not what was passed on.
        m_position += count;
        if (first < last) {
            const float* input = buffer.data() + first * m_sourceChannels;
            std::vector<float> converted(static_cast<size_t>(m_resampler->maximumOutput(last - first) * kChannels));
            auto n = m_resampler->convert(input, last - first, converted.data(), static_cast<int64_t>(converted.size()) / kChannels);
            if (!n) return unexpected(converterError(n.error()));
            if (auto delivered = deliver(converted.data(), *n); !delivered) return delivered;
        }
        // The piece is complete, so the filters are drained now without reading the rest of the
        // source track.
        if (m_position >= m_sourceFrames) return endInput();
        return {};
    }

    const CompositionTrack& m_track;   // not owned; the composition outlives the reader
    const MediaTime m_sourceStart;
    const MediaTime m_sourceEnd;
    const double m_rate;
    std::unique_ptr<AssetReader> m_reader;
    std::unique_ptr<AudioResampler> m_resampler;
    std::unique_ptr<AudioTempoFilter> m_tempo;
    double m_sourceRateHz = 0;
    int m_sourceChannels = 0;
    int64_t m_sourceFrames = 0;
    int64_t m_position = 0;   // source frame of the next buffer's first frame
    std::vector<float> m_pending;
    // Index in `m_pending` of the first float not yet handed out.
    size_t m_offset = 0;
    // Input has ended once the source is used up or the piece is complete; output has ended once
    // the filters are drained too. `read` waits for the second, so the tails are not lost.
    bool m_inputEnded = false;
    bool m_outputEnded = false;
};

// A volume ramp in timeline samples. The constructor that fills these keeps `length` at 1 or more,
// which the division in `applyRamps` relies on.
struct SampleRampSpan {
    int64_t start = 0;
    int64_t length = 1;
    float from = 1;
    float to = 1;
};

// One composition track read onto the edited timeline, sample by sample.
class TrackCursor {
public:
    TrackCursor(const CompositionTrack& track, std::vector<SampleRampSpan> ramps)
        : m_track(track), m_ramps(std::move(ramps)) {}

    int64_t endSample() const { return CompositionAudioReader::sampleAt(m_track.end()); }

    // Exactly `frames` frames from `position` into `out` (zeroed by the caller), ramps applied.
    Expected<void, MediaError> read(int64_t position, float* out, int64_t frames) {
        const int64_t first = position;
        const auto& segments = m_track.segments();
        while (frames > 0) {
            // Passes over segments that end at or before the position, among them those so short
            // that they round to no samples. The index never goes back, so positions must not
            // decrease from call to call.
            while (m_segment < segments.size() &&
                   CompositionAudioReader::sampleAt(segments[m_segment].target.end()) <= position) {
                ++m_segment;
                // The old source belongs to the segment just left; the next one opens its own when
                // needed.
                m_source.reset();
            }
            if (m_segment >= segments.size()) break;
            const CompositionSegment& segment = segments[m_segment];
            const int64_t segmentStart = CompositionAudioReader::sampleAt(segment.target.start);
            const int64_t segmentEnd = CompositionAudioReader::sampleAt(segment.target.end());
            // Stops at the segment's end so that one step never mixes two sources. It is at least
            // 1, because the loop above left a segment ending after `position`.
            const int64_t n = std::min(frames, segmentEnd - position);
            if (position >= segmentStart && !segment.isEmpty() && m_track.asset() && m_track.sourceTrack()) {
                if (!m_source) {
                    // Reading may enter a segment midway, as with a start time. For 4 s of source
                    // on 2 s of timeline, entering 24000 samples in is 0.5 s, which starts the
                    // source 1 s in at rate 2.
                    const MediaTime offset(position - segmentStart, kRate);
                    const MediaTime sourceStart =
                        segment.source.start + scaledTime(offset, segment.source.duration, segment.target.duration);
                    const double rate = segment.source.duration.seconds() / segment.target.duration.seconds();
                    // A ratio within 1e-9 of 1 is taken as exactly 1, so rounding in the division
                    // does not bring in the tempo filter. The source is kept for later calls,
                    // which continue where this one stopped.
                    m_source = std::make_unique<PieceSource>(m_track, sourceStart, segment.source.end(),
                                                             std::abs(rate - 1) < 1e-9 ? 1.0 : rate);
                }
                auto got = m_source->read(out, n);
                if (!got) return unexpected(got.error());
                // What the source lacks stays silent: the piece keeps its length on the timeline.
            }
            // Advances by the full `n` even when the source gave fewer frames or the segment is
            // empty, which keeps later segments at their places.
            out += n * kChannels;
            position += n;
            frames -= n;
        }
        // `out` has moved along, so the start of the block is worked back from the frames covered.
        applyRamps(first, out - (position - first) * kChannels, position - first);
        return {};
    }

private:
    // Scales the overlap of each ramp with this block. Samples outside a ramp are untouched by it,
    // and where ramps overlap their gains multiply.
    void applyRamps(int64_t position, float* samples, int64_t frames) const {
        for (const SampleRampSpan& ramp : m_ramps) {
            const int64_t first = std::max(position, ramp.start);
            const int64_t last = std::min(position + frames, ramp.start + ramp.length);
            if (first >= last) continue;
            // The step divides by the length, so `to` would be reached one sample after the last:
            // 1 to 0 over 4 samples gives 1, 0.75, 0.5 and 0.25.
            const float slope = (ramp.to - ramp.from) / static_cast<float>(ramp.length);
            for (int64_t s = first; s < last; ++s) {
                // Computed from the ramp's own start rather than accumulated, so the gain does not
                // depend on how the timeline is cut into buffers.
                const float gain = ramp.from + slope * static_cast<float>(s - ramp.start);
                float* frame = samples + (s - position) * kChannels;
                for (int c = 0; c < kChannels; ++c) frame[c] *= gain;
            }
        }
    }

    const CompositionTrack& m_track;   // not owned; the composition outlives the reader
    const std::vector<SampleRampSpan> m_ramps;
    size_t m_segment = 0;
    std::unique_ptr<PieceSource> m_source;   // the current segment's, from where reading entered it
};

}  // namespace

struct CompositionAudioReader::Private {
    // Shared ownership keeps the composition alive while the cursors hold references to its
    // tracks.
    std::shared_ptr<const Composition> composition;
    Options options;
    std::vector<TrackCursor> tracks;
    MediaTime duration = MediaTime::zero();
    int64_t end = 0;
    int64_t position = 0;
    std::optional<MediaError> error;
};

int64_t CompositionAudioReader::sampleAt(const MediaTime& t) {
    // A time without a number counts as sample 0.
    if (!t.isNumeric()) return 0;
    // Rounds to the nearest sample, halves away from zero: 1/3 s is sample 16000, and half a
    // sample becomes 1.
    return t.convertScale(kSampleRateHz, RoundingMethod::halfAwayFromZero).value;
}

CompositionAudioReader::CompositionAudioReader(std::shared_ptr<const Composition> composition, std::vector<int> trackIds,
                                               std::optional<AudioMix> mix)
    : CompositionAudioReader(std::move(composition), std::move(trackIds), std::move(mix), Options{}) {}

CompositionAudioReader::CompositionAudioReader(std::shared_ptr<const Composition> composition, std::vector<int> trackIds,
                                               std::optional<AudioMix> mix, Options options)
    : d(std::make_unique<Private>()) {
    d->composition = std::move(composition);
    d->options = options;
    // A buffer holds at least one frame; with zero, `copyNextSampleBuffer` would never move
    // forward.
    d->options.framesPerBuffer = std::max<int64_t>(1, options.framesPerBuffer);
    for (int trackId : trackIds) {
        const CompositionTrack* track = d->composition->track(trackId);
        // Unknown tracks and those that are not audio are passed over without an error.
        if (!track || track->mediaType() != MediaType::audio) continue;
        std::vector<SampleRampSpan> ramps;
        if (mix) {
            for (const AudioMixInputParameters& parameters : mix->inputParameters) {
                if (parameters.trackId != trackId) continue;
                for (const VolumeRamp& ramp : parameters.ramps) {
                    const int64_t start = sampleAt(ramp.range.start);
                    const int64_t end = sampleAt(ramp.range.end());
                    // Both ends are rounded on their own, and a ramp that shrinks to no samples is
                    // dropped.
                    if (start < end) ramps.push_back(SampleRampSpan{start, end - start, ramp.from, ramp.to});
                }
            }
        }
        d->tracks.emplace_back(*track, std::move(ramps));
        d->duration = max(d->duration, track->end());
        d->end = std::max(d->end, d->tracks.back().endSample());
    }
    // A negative start is read from 0. One at or past the end makes the first read return nothing.
    d->position = std::max<int64_t>(0, sampleAt(options.startTime));
}

CompositionAudioReader::~CompositionAudioReader() = default;

std::optional<MediaError> CompositionAudioReader::error() const { return d->error; }
MediaTime CompositionAudioReader::duration() const { return d->duration; }
int64_t CompositionAudioReader::endSample() const { return d->end; }

std::optional<SampleBuffer> CompositionAudioReader::copyNextSampleBuffer() {
    // Nothing is returned both at the end and after a failure; `error` tells them apart.
    if (d->error || d->position >= d->end) return std::nullopt;
    const int64_t frames = std::min(d->options.framesPerBuffer, d->end - d->position);
    std::vector<float> mixed(static_cast<size_t>(frames * kChannels), 0.0f);
    std::vector<float> track;
    for (TrackCursor& cursor : d->tracks) {
        float* target = mixed.data();
        // A single track is read straight into the result. With more, each is read into a scratch
        // buffer and added, because a cursor overwrites its target and applies its ramps to what
        // is there.
        if (d->tracks.size() > 1) {
            // Cleared for each track, since cursors leave silent stretches unwritten and the
            // previous track's sound would remain there.
            track.assign(mixed.size(), 0.0f);
            target = track.data();
        }
        if (auto read = cursor.read(d->position, target, frames); !read) {
            d->error = read.error();
            return std::nullopt;
        }
        if (target != mixed.data())
            for (size_t i = 0; i < mixed.size(); ++i) mixed[i] += track[i];
    }
    // Taken before the position moves on, so the buffer carries the time of its first frame.
    const MediaTime time(d->position, kSampleRateHz);
    d->position += frames;
    return SampleBuffer::audio(AudioBuffer::fromSamples(AudioFormat::float32(kSampleRateHz, kChannelCount), std::move(mixed)),
                               time);
}

}  // namespace norvale::platform
