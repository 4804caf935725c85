// test-resources: pulse-sink
// System audio from the test PulseAudio server: a known tone played into the null sink (the
// default sink) must come back through its monitor.

#include "platform/core/HostClock.h"
#include "platform/sound/PulseChunkTiming.h"
#include "platform/sound/PulseSystemAudio.h"
#include "platform/sound/support/ClickPlayer.h"
#include "support/MissingService.h"

#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

using namespace norvale::platform;

namespace {

class ChunkSink {
public:
    PulseSystemAudio::Handlers handlers() {
        return {[this](PulseSystemAudio::Chunk c) {
                    std::lock_guard lock(m_mutex);
                    m_chunks.push_back(std::move(c));
                },
                [this](PulseError e) {
                    std::lock_guard lock(m_mutex);
                    m_error = std::move(e);
                }};
    }
    std::vector<PulseSystemAudio::Chunk> chunks() {
        std::lock_guard lock(m_mutex);
        return m_chunks;
    }

private:
    std::mutex m_mutex;
    std::vector<PulseSystemAudio::Chunk> m_chunks;
    std::optional<PulseError> m_error;
};

// Frequency of the loudest stretch of the left channel, from its zero crossings.
double toneFrequency(const std::vector<PulseSystemAudio::Chunk>& chunks, double* peak) {
    std::vector<float> left;
    for (const auto& c : chunks)
        for (int64_t f = 0; f < c.samples.frameCount(); ++f) left.push_back(c.samples.sample(f, 0));
    *peak = 0;
    size_t first = left.size(), last = 0;
    for (size_t i = 0; i < left.size(); ++i) {
        *peak = std::max<double>(*peak, std::fabs(left[i]));
        if (std::fabs(left[i]) > 0.05f) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last) return 0;
    // Leave the edges of the tone out.
    first += PulseSystemAudio::kSampleRateHz / 10;
    last -= PulseSystemAudio::kSampleRateHz / 10;
    int crossings = 0;
    size_t firstCrossing = 0, lastCrossing = 0;
    for (size_t i = first + 1; i < last; ++i) {
        if (left[i - 1] < 0 && left[i] >= 0) {
            if (crossings == 0) firstCrossing = i;
            lastCrossing = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * static_cast<double>(PulseSystemAudio::kSampleRateHz) / (lastCrossing - firstCrossing);
}

// Host time of the first loud sample at or after `fromNs`; none when there is none.
std::optional<int64_t> onsetAfter(const std::vector<PulseSystemAudio::Chunk>& chunks, int64_t fromNs) {
    for (const auto& c : chunks) {
        for (int64_t f = 0; f < c.samples.frameCount(); ++f) {
            const int64_t at = c.hostTimeNs + f * kNsPerSecond / PulseSystemAudio::kSampleRateHz;
            if (at >= fromNs && std::fabs(c.samples.sample(f, 0)) > 0.1f) return at;
        }
    }
    return std::nullopt;
}

// A tone of `seconds` whose player was started at `beforeNs` and returned at `afterNs`. A chunk's
// host time is its arrival less the latency the server reports, which a busy machine updates late:
// the onset may be stamped up to one 10 ms fragment early.
void expectPlayedBetween(std::optional<int64_t> onset, int64_t beforeNs, int64_t afterNs, double seconds) {
    ASSERT_TRUE(onset.has_value());
    EXPECT_GE(*onset, beforeNs - 10'000'000);
    EXPECT_NEAR(nsToSeconds(*onset - afterNs) + seconds, 0.0, 0.25);
}

class PulseSystemAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER")) NORVALE_MISSING_SERVICE() << "needs the test sound server";
    }
    // A 1 kHz tone file of `seconds`.
    QString makeTone(double seconds) {
        const QString tone = m_dir.filePath(QStringLiteral("tone-%1.wav").arg(seconds));
        EXPECT_EQ(QProcess::execute("sox", {"-n", "-r", "48000", "-c", "2", tone, "synth", QString::number(seconds), "sine",
                                            "1000", "vol", "0.5"}),
                  0);
        return tone;
    }

    ChunkSink sink;

private:
    QTemporaryDir m_dir;
};

TEST_F(PulseSystemAudioTest, CapturesAToneThatPlaysOnTheDefaultSink) {
    const QString tone = makeTone(1.5);
    PulseSystemAudio audio(sink.handlers());
    auto started = audio.start();
    ASSERT_TRUE(started) << started.error().description;
    const int64_t before = hostTimeNs();
    ASSERT_EQ(QProcess::execute("paplay", {tone}), 0);
    const int64_t after = hostTimeNs();
    audio.stop();

    const auto chunks = sink.chunks();
    ASSERT_FALSE(chunks.empty());
    double peak = 0;
    const double hz = toneFrequency(chunks, &peak);
    EXPECT_GT(peak, 0.3);
    EXPECT_NEAR(hz, 1000.0, 20.0);

    // Timed as the sink played it: not before the player started, and ending when the player,
    // which waits until its sound has been played, returned.
    expectPlayedBetween(onsetAfter(chunks, 0), before, after, 1.5);

    // Formats, and a timeline without jitter: each buffer begins where the one before ended,
    // but for a few small corrections when a late first arrival made the count run ahead.
    int corrections = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chunks[i].samples.format(), AudioFormat::float32(48000, 2));
        if (i == 0) continue;
        const int64_t expected =
            chunks[i - 1].hostTimeNs + chunks[i - 1].samples.frameCount() * kNsPerSecond / 48000;
        if (std::llabs(chunks[i].hostTimeNs - expected) <= 100'000) continue;
        ++corrections;
        EXPECT_LT(chunks[i].hostTimeNs, expected);
        EXPECT_LT(expected - chunks[i].hostTimeNs, 100'000'000);
    }
    EXPECT_LE(corrections, 3);
}

// While the sink is suspended its monitor delivers nothing; sound after that stretch keeps its
// own time instead of following on from the sound before it.
TEST_F(PulseSystemAudioTest, SoundAfterASilentStretchKeepsItsTime) {
    const QString tone = makeTone(0.5);
    PulseSystemAudio audio(sink.handlers());
    auto started = audio.start();
    ASSERT_TRUE(started) << started.error().description;
    ASSERT_EQ(QProcess::execute("paplay", {tone}), 0);
    ASSERT_EQ(QProcess::execute("pactl", {"suspend-sink", "@DEFAULT_SINK@", "1"}), 0);
    QThread::msleep(1500);
    ASSERT_EQ(QProcess::execute("pactl", {"suspend-sink", "@DEFAULT_SINK@", "0"}), 0);
    const int64_t before = hostTimeNs();
    ASSERT_EQ(QProcess::execute("paplay", {tone}), 0);
    const int64_t after = hostTimeNs();
    audio.stop();

    expectPlayedBetween(onsetAfter(sink.chunks(), before - kNsPerSecond), before, after, 0.5);
}

// Clicks handed to a low-latency player are heard within a few milliseconds: each is stamped
// where it was played, not where the monitor happened to be read. The window leaves room for a
// busy machine delaying the player, and before the click for the counted timeline, which may
// run up to its tolerance ahead of a single read's estimate; far less than sound that lags by
// its buffering. (The clicks
// start once the monitor delivers: a sink that changes its latency for the new stream may hold
// everything back until then, and what plays meanwhile is really heard late.)
TEST_F(PulseSystemAudioTest, ClicksAreStampedWhenTheSinkPlaysThem) {
    norvale::testing::ClickPlayer player;
    ASSERT_TRUE(player.start());
    PulseSystemAudio audio(sink.handlers());
    auto started = audio.start();
    ASSERT_TRUE(started) << started.error().description;
    for (int i = 0; i < 500 && sink.chunks().empty(); ++i) QThread::msleep(10);
    ASSERT_FALSE(sink.chunks().empty());
    std::vector<int64_t> clicks;
    for (int i = 0; i < 4; ++i) {
        QThread::msleep(600);
        clicks.push_back(player.click());
    }
    QThread::msleep(600);
    audio.stop();

    const auto chunks = sink.chunks();
    for (size_t i = 0; i < clicks.size(); ++i) {
        SCOPED_TRACE(i);
        const auto onset = onsetAfter(chunks, clicks[i] - 300'000'000);
        ASSERT_TRUE(onset.has_value());
        EXPECT_GE(*onset - clicks[i], -PulseChunkTiming::kEarlyToleranceNs - 10'000'000);
        EXPECT_LE(*onset - clicks[i], 60'000'000);
    }
}

// Whether the monitored sink plays, as sound comes and goes: not while it is idle, then while a
// player plays into it, and not once the player has ended.
TEST_F(PulseSystemAudioTest, TellsWhetherItsSinkPlays) {
    const QString tone = makeTone(1.0);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> told;
    PulseSystemAudio audio(sink.handlers());
    audio.setPlayingHandler([&](bool playing) {
        std::lock_guard lock(mutex);
        told.push_back(playing);
        changed.notify_all();
    });
    const auto waitFor = [&](std::vector<bool> expected) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return told == expected; });
    };
    auto started = audio.start();
    ASSERT_TRUE(started) << started.error().description;
    EXPECT_TRUE(waitFor({false}));
    ASSERT_EQ(QProcess::execute("paplay", {tone}), 0);
    EXPECT_TRUE(waitFor({false, true, false}));
    audio.stop();
}

TEST_F(PulseSystemAudioTest, StartFailsWithoutASourceOrServer) {
    struct Case {
        const char* name;
        const char* source;
        const char* server;   // null: the test server
        PulseError::Code code;
    };
    const Case cases[] = {
        {"no such source", "norvale_no_such.monitor", nullptr, PulseError::Code::streamFailed},
        {"no server", PulseSystemAudio::kDefaultMonitor, "unix:/nonexistent/pulse/native", PulseError::Code::connectionFailed},
    };
    const std::string server = std::getenv("PULSE_SERVER");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.server) setenv("PULSE_SERVER", c.server, 1);
        PulseSystemAudio audio({}, c.source);
        auto started = audio.start();
        setenv("PULSE_SERVER", server.c_str(), 1);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, c.code);
    }
}

}  // namespace
