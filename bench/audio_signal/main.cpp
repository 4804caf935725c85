// Prints how fast each stage of the microphone's signal path runs, as nanoseconds per
// operation and as a multiple of real time (seconds of audio per second of processing).

#include "audio/AudioChunkRing.h"
#include "audio/MeterAnalyzer.h"
#include "audio/MeterChannel.h"
#include "audio/MonoResampler.h"
#include "audio/NoiseMonitor.h"
#include "audio/SoundAnalyzing.h"
#include "audio/SpeechAnalyzer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <vector>

using namespace norvale;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The generator has a fixed seed, so each run measures the same samples: Gaussian around 0 with a
// deviation of 0.1, not clamped.
std::vector<float> noise(size_t n) {
    std::mt19937 random(7);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    std::vector<float> v(n);
    for (float& x : v) x = gauss(random);
    return v;
}

// Writes and reads back `chunks` chunks of 480 frames in rounds of 512, on one thread: the cost
// of the producer's write and the consumer's copy without contention. The peer moves the same
// chunks through a mutex-guarded queue of vectors (a lock and an allocation per chunk).
void benchRing(int64_t chunks) {
    const std::vector<float> chunk = noise(480);
    constexpr int64_t kRound = 512;
    // Sized for one whole round, 480 × 512 = 245,760 samples in 512 chunks, because nothing is
    // read until the round has been written. A longer round needs a larger ring.
    AudioChunkRing ring(480 * kRound, kRound, 4'096);
    int64_t received = 0;
    const auto start = Clock::now();
    // Rounds are not cut short: 2,000,000 chunks take 3,907 rounds, which is 2,000,384 chunks. The
    // peer's loop rounds up the same way, and both times are divided by the chunks actually
    // received, not by `chunks`.
    for (int64_t done = 0; done < chunks; done += kRound) {
        for (int64_t i = 0; i < kRound; ++i) ring.write(chunk.data(), 480, static_cast<uint64_t>(i));
        // Taken once after the round's writes, so the loop below drains what this round wrote and
        // then stops.
        const int64_t limit = ring.headerWrite();
        while (ring.readNext(limit)) ++received;
    }
    const double ringSeconds = secondsSince(start);

    std::mutex mutex;
    std::deque<std::vector<float>> queue;
    int64_t peerReceived = 0;
    const auto peerStart = Clock::now();
    for (int64_t done = 0; done < chunks; done += kRound) {
        for (int64_t i = 0; i < kRound; ++i) {
            std::lock_guard lock(mutex);
            // Copies the chunk into a new vector of 480 floats (1,920 bytes); that allocation is
            // the cost the peer is here to show.
            queue.push_back(chunk);
        }
        // The writer's lock ended with each pass of the loop above, so this one can be taken. It
        // is held for the whole drain: 513 locks a round, and the freeing of the vectors is timed
        // too.
        std::lock_guard lock(mutex);
        while (!queue.empty()) { queue.pop_front(); ++peerReceived; }
    }
    const double peerSeconds = secondsSince(peerStart);
    std::printf("chunk ring, write + read 480 frames: %6.1f ns per chunk (%lld chunks, %lld dropped)\n",
                ringSeconds * 1e9 / static_cast<double>(received), static_cast<long long>(received),
                static_cast<long long>(ring.dropped()));
    std::printf("  peer: mutex + deque of vectors:    %6.1f ns per chunk\n",
                peerSeconds * 1e9 / static_cast<double>(peerReceived));
}

// Calls `run` once, on this thread, and times all of it, including whatever objects it builds.
// `audioSeconds` must match the audio that `run` goes through: 60 s handled in 0.01 s prints
// 6000x.
template <class F>
void benchRealTime(const char* name, double audioSeconds, F&& run) {
    const auto start = Clock::now();
    run();
    const double elapsed = secondsSince(start);
    std::printf("%-36s %8.0fx real time\n", name, audioSeconds / elapsed);
}

}  // namespace

int main() {
    benchRing(2'000'000);

    const double seconds = 60;
    // 2,880,000 samples, exactly 3,000 blocks of 960 (20 ms). The 48 kHz loops below don't check
    // for a short last block, so a new length must stay a multiple of 960 samples or they read
    // past the end.
    const std::vector<float> audio48 = noise(static_cast<size_t>(seconds * 48'000));
    const std::vector<float> audio441 = noise(static_cast<size_t>(seconds * 44'100));
    const std::vector<float> audio16 = noise(static_cast<size_t>(seconds * 16'000));

    benchRealTime("level meter, 48 kHz:", seconds, [&] {
        MeterAnalyzer analyzer;
        MeterChannel channel;
        for (size_t o = 0; o < audio48.size(); o += 960) {
            analyzer.analyze(audio48.data() + o, 960, static_cast<double>(o) / 48'000, 48'000, channel,
                             [](int64_t offset) { return static_cast<uint64_t>(offset + 1); });
        }
    });
    // Pointers keep the tuples from copying the audio. The lambda takes `rate` and `input` as
    // captures of its own, since before C++20 structured bindings could not be captured directly.
    for (auto [name, rate, input] : {std::tuple{"resampler, 44.1 kHz to 48 kHz:", 44'100.0, &audio441},
                                     std::tuple{"resampler, 16 kHz to 48 kHz:", 16'000.0, &audio16}}) {
        benchRealTime(name, seconds, [&, rate = rate, input = input] {
            auto resampler = MonoResampler::create(rate);
            // 882 samples at 44.1 kHz and 320 at 16 kHz. The loop stops before a partial batch,
            // and each batch is stamped with its sample position over the rate: the second at
            // 882/44,100 = 0.02 s.
            const auto batch = static_cast<size_t>(rate / 50);   // a 20 ms drain
            for (size_t o = 0; o + batch <= input->size(); o += batch) {
                (void)(*resampler)->process(input->data() + o, static_cast<int64_t>(batch),
                                            platform::MediaTime(static_cast<int64_t>(o), static_cast<int32_t>(rate)));
            }
        });
    }
    // Each block goes in twice, as raw and as processed with the same time, yet counts as 20 ms of
    // audio once; the figure is for both inputs together.
    benchRealTime("noise monitor, raw + processed:", seconds, [&] {
        NoiseMonitor monitor;
        for (size_t o = 0; o < audio48.size(); o += 960) {
            monitor.addRaw(audio48.data() + o, 960, static_cast<double>(o) / 48'000, 48'000);
            monitor.addProcessed(audio48.data() + o, 960, static_cast<double>(o) / 48'000, 48'000);
        }
    });
    benchRealTime("speech analyzer (voice detector):", seconds, [&] {
        // Its callbacks are empty, so the time holds the analysis and not any use of its results.
        struct Ignore final : SoundResultsObserving {
            void didProduceResult(const SoundClassificationResult&) override {}
            void didFail(const QString&) override {}
        };
        auto analyzer = SpeechAnalyzer::make(SoundAnalysisRequest{}, std::make_shared<Ignore>());
        for (size_t o = 0; o < audio48.size(); o += 960) {
            (*analyzer)->analyze(audio48.data() + o, 960, static_cast<int64_t>(o));
        }
    });
    return 0;
}
