#include "platform/media/PlayerSound.h"

#include "platform/core/SerialQueue.h"
#include "platform/media/AudioTempoFilter.h"
#include "platform/media/CompositionAudioReader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <vector>

namespace norvale::platform {

namespace {

constexpr int kChannels = AudioOutput::kChannelCount;
// Frames kept ready ahead of the output: enough to ride out a slow read, short enough that
// starting costs little.
constexpr int64_t kBufferedFrames = AudioOutput::kSampleRateHz / 4;
constexpr int64_t kFramesPerRead = 2048;

// A stretch of silence the output played because nothing was ready: `start` counts frames
// handed to the output since it started.
struct Gap {
    int64_t start = 0;
    int64_t frames = 0;
};

}  // namespace

struct PlayerSound::Private {
    MediaTime start;
    float rate = 1;
    std::unique_ptr<AudioOutput> output;
    std::unique_ptr<CompositionAudioReader> reader;   // sound queue
    std::unique_ptr<AudioTempoFilter> tempo;          // sound queue; none at rate 1
    bool readerEnded = false;                         // sound queue

    mutable std::mutex mutex;
    std::deque<float> ready;    // interleaved frames; guarded by mutex
    bool ended = false;         // guarded by mutex: nothing more will come
    int64_t handedFrames = 0;   // guarded by mutex: frames the output asked for so far
    std::vector<Gap> gaps;      // guarded by mutex
    std::atomic<bool> refillScheduled{false};
    std::atomic<bool> stopping{false};
    mutable std::atomic<bool> reported{false};
    mutable std::atomic<bool> lost{false};

    // Declared last: joined first.
    SerialQueue queue{"org.norvale.Norvale.player.sound"};

    void refill();
    int64_t render(float* out, int64_t frames);
    void scheduleRefill() {
        if (stopping.load() || refillScheduled.exchange(true)) return;
        queue.async([this] {
            refillScheduled.store(false);
            refill();
        });
    }
};

void PlayerSound::Private::refill() {
    NORVALE_ASSERT_ON(queue);
    std::vector<float> chunk;
    while (!stopping.load()) {
        {
            std::lock_guard lock(mutex);
            if (ended || static_cast<int64_t>(ready.size()) >= kBufferedFrames * kChannels) return;
        }
        chunk.clear();
        bool finished = false;
        if (!readerEnded) {
            std::optional<SampleBuffer> buffer = reader->copyNextSampleBuffer();
            if (buffer) {
                const AudioBuffer& samples = buffer->audioBuffer();
                if (tempo) {
                    if (!tempo->push(samples.data(), samples.frameCount())) finished = true;
                } else {
                    chunk.assign(samples.data(), samples.data() + samples.frameCount() * kChannels);
                }
            } else {
                // The end, or a source that failed: what was read plays, then silence.
                readerEnded = true;
                if (!tempo || !tempo->finish()) finished = true;
            }
        }
        if (tempo && !finished) {
            auto more = tempo->pull(chunk);
            if (!more || !*more) finished = true;
        }
        std::lock_guard lock(mutex);
        ready.insert(ready.end(), chunk.begin(), chunk.end());
        if (finished) {
            ended = true;
            return;
        }
    }
}

// The output's thread: must not wait on the reader, so it takes what is ready.
int64_t PlayerSound::Private::render(float* out, int64_t frames) {
    int64_t copied = 0;
    {
        std::lock_guard lock(mutex);
        copied = std::min<int64_t>(frames, static_cast<int64_t>(ready.size()) / kChannels);
        const auto samples = static_cast<ptrdiff_t>(copied * kChannels);
        std::copy(ready.begin(), ready.begin() + samples, out);
        ready.erase(ready.begin(), ready.begin() + samples);
        // Silence before the end is a gap: the device moves on, the sound does not.
        if (copied < frames && !ended) {
            const int64_t at = handedFrames + copied;
            if (!gaps.empty() && gaps.back().start + gaps.back().frames == at) gaps.back().frames += frames - copied;
            else gaps.push_back({at, frames - copied});
        }
        handedFrames += frames;
    }
    scheduleRefill();
    return copied;
}

PlayerSound::PlayerSound(std::unique_ptr<Private> d) : d(std::move(d)) {}

PlayerSound::~PlayerSound() {
    d->stopping = true;
    d->output->stop();
}

Expected<std::unique_ptr<PlayerSound>, std::string> PlayerSound::start(std::shared_ptr<const PlaybackItem> item,
                                                                       const MediaTime& at, float rate,
                                                                       std::unique_ptr<AudioOutput> output) {
    auto d = std::make_unique<Private>();
    d->start = at;
    d->rate = rate;
    d->output = std::move(output);
    CompositionAudioReader::Options options;
    options.startTime = at;
    options.framesPerBuffer = kFramesPerRead;
    d->reader = std::make_unique<CompositionAudioReader>(item->composition, item->audioTrackIds, item->audioMix, options);
    // The shuttle rate is one more tempo change on top of the pieces' own.
    if (std::abs(rate - 1.0f) > 1e-4f) {
        auto tempo = AudioTempoFilter::create(rate, AudioOutput::kSampleRateHz, kChannels);
        if (!tempo) return unexpected(tempo.error().detailedText().toStdString());
        d->tempo = std::move(*tempo);
    }
    Private* p = d.get();
    p->scheduleRefill();
    if (auto error = p->output->start([p](float* out, int64_t frames) { return p->render(out, frames); })) {
        p->stopping = true;
        return unexpected(*error);
    }
    return std::unique_ptr<PlayerSound>(new PlayerSound(std::move(d)));
}

std::optional<MediaTime> PlayerSound::heardTime() const {
    const std::optional<int64_t> played = d->output->playedFrames();
    if (!played) {
        if (d->reported.load()) d->lost = true;
        return std::nullopt;
    }
    d->reported = true;
    // Silence played while nothing was ready moved the device on but not the sound.
    int64_t silent = 0;
    {
        std::lock_guard lock(d->mutex);
        for (const Gap& gap : d->gaps) silent += std::clamp<int64_t>(*played - gap.start, 0, gap.frames);
    }
    const int64_t heardFrames = std::max<int64_t>(0, *played - silent);
    const auto itemNs = static_cast<int64_t>(std::llround(static_cast<double>(heardFrames) * d->rate * 1e9 /
                                                          AudioOutput::kSampleRateHz));
    return d->start + MediaTime::fromNanoseconds(itemNs);
}

bool PlayerSound::isLost() const { return d->lost.load(); }

int64_t PlayerSound::gapFrames() const {
    std::lock_guard lock(d->mutex);
    int64_t frames = 0;
    for (const Gap& gap : d->gaps) frames += gap.frames;
    return frames;
}

}  // namespace norvale::platform
