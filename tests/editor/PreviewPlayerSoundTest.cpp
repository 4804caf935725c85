// test-resources: pulse-sink
// The preview's sound through the test's sound server: an edited take with a 440 Hz microphone
// tone played by the composition player into the null sink and recorded back from its monitor.
// The tone keeps its pitch at normal speed, inside a sped-up range and at a shuttle rate of 2;
// with no server, or one that goes away, the playhead still moves and one line says the
// preview is silent.

#include "editor/PreviewPlayer.h"
#include "platform/core/HostClock.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/media/CompositionPlayer.h"
#include "platform/sound/PulsePlaybackStream.h"
#include "platform/sound/PulseSystemAudio.h"
#include "support/EventLoop.h"
#include "support/TakeMaker.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>

namespace norvale {
namespace {

using namespace norvale::testing;
using platform::MediaTime;
using platform::PulseSystemAudio;
using platform::TimeRange;

MediaTime sec(double s) { return MediaTime::fromSeconds(s, 600); }
TimeRange range(double start, double end) { return TimeRange::fromStartEnd(sec(start), sec(end)); }

// What the monitor of the default sink hears, with host times.
class Recorder {
public:
    Recorder()
        : m_audio({[this](PulseSystemAudio::Chunk c) {
                       std::lock_guard lock(m_mutex);
                       m_chunks.push_back(std::move(c));
                   },
                   {}}) {}
    ~Recorder() { m_audio.stop(); }
    bool start() { return std::async(std::launch::async, [this] { return bool(m_audio.start()); }).get(); }
    // Whether anything louder than silence has come in.
    bool heardSound() {
        std::lock_guard lock(m_mutex);
        for (const auto& c : m_chunks)
            for (int64_t f = 0; f < c.samples.frameCount(); ++f)
                if (std::fabs(c.samples.sample(f, 0)) > 0.05f) return true;
        return false;
    }
    // Whether sound stamped at or after `ns` has come in.
    bool heardPast(int64_t ns) {
        std::lock_guard lock(m_mutex);
        for (const auto& c : m_chunks)
            if (c.hostTimeNs + c.samples.frameCount() * platform::kNsPerSecond / PulseSystemAudio::kSampleRateHz >= ns)
                return true;
        return false;
    }
    // Left-channel samples captured between the two host times.
    std::vector<float> between(int64_t fromNs, int64_t toNs) {
        std::lock_guard lock(m_mutex);
        std::vector<float> out;
        for (const auto& c : m_chunks) {
            for (int64_t f = 0; f < c.samples.frameCount(); ++f) {
                const int64_t t = c.hostTimeNs + f * platform::kNsPerSecond / PulseSystemAudio::kSampleRateHz;
                if (t >= fromNs && t < toNs) out.push_back(c.samples.sample(f, 0));
            }
        }
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<PulseSystemAudio::Chunk> m_chunks;   // guarded by m_mutex
    PulseSystemAudio m_audio;
};

double rmsOf(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples) sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Frequency from the distances between rising zero crossings near their median, so a gap in the sound (a
// loaded machine may starve the stream for a moment) does not read as a lower pitch; 0 with
// too few crossings.
double frequency(const std::vector<float>& samples) {
    std::vector<size_t> periods;
    std::optional<size_t> previous;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (previous) periods.push_back(i - *previous);
            previous = i;
        }
    }
    if (periods.size() < 10) return 0;
    std::vector<size_t> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = double(sorted[sorted.size() / 2]);
    // The mean of the periods near the median: finer than a whole sample.
    double sum = 0;
    int count = 0;
    for (size_t period : periods) {
        if (period < median / 2 || period > median * 3 / 2) continue;
        sum += double(period);
        ++count;
    }
    return double(PulseSystemAudio::kSampleRateHz) * count / sum;
}

// The share of 5 ms blocks that are silent.
double silentShare(const std::vector<float>& samples) {
    constexpr size_t kBlock = PulseSystemAudio::kSampleRateHz / 200;
    size_t blocks = 0, silent = 0;
    for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock, ++blocks) {
        float peak = 0;
        for (size_t i = at; i < at + kBlock; ++i) peak = std::max(peak, std::abs(samples[i]));
        silent += peak < 0.01f;
    }
    return blocks ? double(silent) / double(blocks) : 1;
}

// An output that reports a position on the host clock and then, after `lostAfterNs`, none: a
// server that went away while playing.
class VanishingOutput final : public platform::AudioOutput {
public:
    explicit VanishingOutput(int64_t lostAfterNs) : m_lostAfterNs(lostAfterNs) {}
    std::optional<std::string> start(Render) override {
        m_startNs = platform::hostTimeNs();
        return std::nullopt;
    }
    void stop() override {}
    std::optional<int64_t> playedFrames() const override {
        const int64_t elapsedNs = platform::hostTimeNs() - m_startNs;
        if (elapsedNs > m_lostAfterNs) return std::nullopt;
        return elapsedNs * kSampleRateHz / platform::kNsPerSecond;
    }

private:
    const int64_t m_lostAfterNs;
    int64_t m_startNs = 0;
};

class PreviewPlayerSoundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TakeSpec spec;
        spec.frameCount = 120;   // 4 s
        spec.camera = false;
        spec.systemAudio = false;
        s_take = makeTake(spec).release();
        ASSERT_TRUE(s_take);
    }
    static void TearDownTestSuite() {
        delete s_take;
        s_take = nullptr;
    }

    // A player of the take with 2x over 2 … 4 s of source, its sound made by `makeOutput`.
    std::unique_ptr<PreviewPlayer> makePlayer(std::function<std::unique_ptr<platform::AudioOutput>()> makeOutput) {
        platform::CompositionPlayer::Options options;
        options.makeAudioOutput = std::move(makeOutput);
        auto engine = std::make_unique<platform::CompositionPlayer>(platform::MainThreadScheduler::shared(), options);
        m_engine = engine.get();
        auto player = std::make_unique<PreviewPlayer>(s_take->load(), 30, nullptr, std::move(engine),
                                                      platform::MainThreadScheduler::shared());
        player->onTimeChange = [this](const MediaTime& t) { m_playhead = t.seconds(); };
        player->onStateChange = [this](const PreviewState& s) { m_state = s; };
        EditDecisionList edits(s_take->duration());
        edits.setSpeed(2, range(2.0, 4.0));
        player->update(edits);
        player->setRenderSize({320, 180});
        EXPECT_TRUE(pumpUntil([&] { return m_state.has_value(); }));
        EXPECT_EQ(m_state, PreviewState::ready());
        return player;
    }

    // Plays from `from` at `rate` until the playhead passes `until` (source seconds); the host
    // times of that stretch without its first quarter and last tenth of a second.
    std::pair<int64_t, int64_t> play(PreviewPlayer& player, double from, float rate, double until) {
        player.seek(sec(from));
        EXPECT_TRUE(pumpUntil([&] { return player.seeks().isEmpty(); }));
        m_playhead = from;
        m_soundWasClock = false;
        player.setRate(rate);
        const int64_t start = platform::hostTimeNs();
        EXPECT_TRUE(pumpUntil([&] {
            m_soundWasClock = m_soundWasClock || m_engine->isPlayingSound();
            return m_playhead >= until;
        }));
        const int64_t end = platform::hostTimeNs();
        player.setRate(0);
        return {start + platform::kNsPerSecond / 4, end - platform::kNsPerSecond / 10};
    }

    static inline MadeTake* s_take = nullptr;
    platform::CompositionPlayer* m_engine = nullptr;   // owned by the player
    double m_playhead = 0;
    bool m_soundWasClock = false;   // the last play() ran on the sound's clock at some point
    std::optional<PreviewState> m_state;
};

TEST_F(PreviewPlayerSoundTest, TheToneKeepsItsPitchAtEverySpeed) {
    Recorder recorder;
    ASSERT_TRUE(recorder.start());
    auto player = makePlayer([] { return std::make_unique<platform::PulsePlaybackStream>(); });
    // A sound server that has played nothing yet passes the first sound on to the sink's
    // monitor late or not at all: the stretches are measured once the monitor hears the player.
    ASSERT_TRUE(pumpUntil(
        [&] {
            play(*player, 0.1, 1, 0.6);
            return recorder.heardSound();
        },
        std::chrono::seconds(30)))
        << "the monitor never heard the player";
    struct Case {
        const char* name;
        double from;
        float rate;
        double until;
    };
    const Case cases[] = {
        {"normal speed", 0.1, 1, 1.6},
        {"inside the 2x range", 2.1, 1, 3.9},
        {"shuttle rate 2", 0.1, 2, 1.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [from, to] = play(*player, c.from, c.rate, c.until);
        EXPECT_TRUE(m_soundWasClock);
        // The monitor hands the sink's sound over a little after it was played.
        EXPECT_TRUE(pumpUntil([&] { return recorder.heardPast(to); }, std::chrono::seconds(20)))
            << "the monitor never handed over the stretch's sound";
        const std::vector<float> samples = recorder.between(from, to);
        const double rms = rmsOf(samples);
        const double hz = frequency(samples);
        std::printf("[ figures ] %s: %zu samples heard, rms %.3f, %.1f Hz, %.1f %% silent\n", c.name, samples.size(), rms,
                    hz, 100 * silentShare(samples));
        EXPECT_GT(rms, 0.01);
        EXPECT_NEAR(hz, 440, 440 * 0.02);
    }
    player->invalidate();
}

TEST_F(PreviewPlayerSoundTest, WithoutASoundServerThePlayheadMovesAndOneLineIsLogged) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<platform::AudioOutput>()> makeOutput;
        bool soundFirst;   // the sound is the clock until it goes away
    };
    const Case cases[] = {
        {"no server", [] { return std::make_unique<platform::PulsePlaybackStream>(); }, false},
        {"the server goes away while playing", [] { return std::make_unique<VanishingOutput>(platform::kNsPerSecond / 5); },
         true},
    };
    const char* previous = std::getenv("PULSE_SERVER");
    const std::string restore = previous ? previous : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/norvale-no-server", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log;
        m_state.reset();
        auto player = makePlayer(c.makeOutput);
        // Twice: the second stretch tries again and stays silent without a second line.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            play(*player, 0.1, 1, 1.0);
            EXPECT_GE(m_playhead, 1.0);
            EXPECT_EQ(m_soundWasClock, c.soundFirst);
        }
        EXPECT_EQ(log.countContaining("plays silently"), 1);
        player->invalidate();
    }
    if (previous) setenv("PULSE_SERVER", restore.c_str(), 1);
    else unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace norvale
