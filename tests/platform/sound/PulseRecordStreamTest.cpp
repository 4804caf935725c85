// test-resources: pulse-sink
// A record stream on the test server's sine source: the sound comes at the source's own rate and
// channels, timed on the host clock, and a removed source ends the stream instead of moving it.

#include "platform/core/HostClock.h"
#include "platform/sound/PulseChunkTiming.h"
#include "platform/sound/PulseRecordStream.h"
#include "platform/sound/PulseSourceMonitor.h"
#include "platform/sound/support/ClickPlayer.h"
#include "support/MissingService.h"

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

using namespace norvale::platform;

namespace {

QString pactl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(10'000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1500 && !done(); ++i) QThread::msleep(20);
    return done();
}

struct Received {
    std::mutex mutex;
    int64_t frames = 0;
    std::vector<int64_t> times;
    std::vector<int64_t> lengths;
    std::atomic<int> configurationChanges{0};
};

std::optional<PulseSourceInfo> findSource(const std::string& name) {
    auto monitor = PulseSourceMonitor::connect();
    if (!monitor) return std::nullopt;
    auto snapshot = (*monitor)->snapshot();
    if (!snapshot) return std::nullopt;
    for (const auto& s : snapshot->sources)
        if (s.name == name) return s;
    return std::nullopt;
}

}  // namespace

TEST(PulseRecordStreamTest, DeliversTheSourceAtItsOwnRateOnACountedTimeline) {
    const auto sine = findSource("sine_input");
    if (!sine) NORVALE_MISSING_SERVICE() << "no PulseAudio server";
    Received r;
    PulseRecordStream::Handlers handlers;
    handlers.audio = [&](const float*, int64_t frames, int64_t at) {
        std::lock_guard lock(r.mutex);
        r.frames += frames;
        r.times.push_back(at);
        r.lengths.push_back(frames);
    };
    handlers.configurationChanged = [&] { ++r.configurationChanges; };
    // The sine source holds its sound back for seconds and sends it in bursts: the count of frames
    // must carry the timeline through them.
    PulseRecordStream stream("sine_input", {sine->sampleRateHz, sine->channels, sine->latencyNs}, sine->sampleRateHz / 100,
                             handlers);
    const int64_t started = hostTimeNs();
    ASSERT_TRUE(stream.start());
    EXPECT_TRUE(stream.isRunning());
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(r.mutex);
        return r.frames >= 3 * sine->sampleRateHz;
    }));
    const int64_t elapsed = hostTimeNs() - started;
    stream.stop();
    std::lock_guard lock(r.mutex);
    // All the sound of the time it ran, but for what the source still held back.
    EXPECT_GE(r.frames, static_cast<int64_t>(nsToSeconds(elapsed - sine->latencyNs) * sine->sampleRateHz * 0.9));
    for (size_t i = 1; i < r.times.size(); ++i) {
        const int64_t expected = r.times[i - 1] + r.lengths[i - 1] * kNsPerSecond / sine->sampleRateHz;
        EXPECT_NEAR(static_cast<double>(r.times[i]), static_cast<double>(expected), 1'000'000) << "fragment " << i;
    }
    EXPECT_EQ(r.configurationChanges.load(), 0);
}

TEST(PulseRecordStreamTest, ARemovedSourceEndsTheStreamInsteadOfMovingIt) {
    if (!findSource("sine_input")) NORVALE_MISSING_SERVICE() << "no PulseAudio server";
    const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                  QStringLiteral("source_name=doomed_mic"), QStringLiteral("rate=48000")});
    ASSERT_FALSE(module.isEmpty());
    Received r;
    PulseRecordStream::Handlers handlers;
    handlers.audio = [&](const float*, int64_t frames, int64_t) {
        std::lock_guard lock(r.mutex);
        r.frames += frames;
    };
    handlers.configurationChanged = [&] { ++r.configurationChanges; };
    PulseRecordStream stream("doomed_mic", {48'000, 1}, 480, handlers);
    ASSERT_TRUE(stream.start());
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(r.mutex);
        return r.frames > 0;
    }));
    pactl({QStringLiteral("unload-module"), module});
    ASSERT_TRUE(waitFor([&] { return r.configurationChanges.load() > 0; }));
    EXPECT_FALSE(stream.isRunning());
    const int64_t before = [&] { std::lock_guard lock(r.mutex); return r.frames; }();
    QThread::msleep(300);
    std::lock_guard lock(r.mutex);
    EXPECT_EQ(r.frames, before);   // not carried over to the default source
}

TEST(PulseRecordStreamTest, StartFailsForASourceThatDoesNotExist) {
    if (!findSource("sine_input")) NORVALE_MISSING_SERVICE() << "no PulseAudio server";
    PulseRecordStream stream("no_such_source", {48'000, 1}, 480, {});
    auto result = stream.start();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, PulseError::Code::streamFailed);
    EXPECT_FALSE(stream.isRunning());
}

// A source that sends its sound seconds ahead in bursts (as the sine source does at any rate)
// reaches the handler in pieces of at most one fragment, none of them before its last frame is
// due on the host clock, and on one unbroken counted timeline.
TEST(PulseRecordStreamTest, HandsOnSoundSentAheadOnlyOnceItIsDue) {
    if (!findSource("sine_input")) NORVALE_MISSING_SERVICE() << "no PulseAudio server";
    const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                  QStringLiteral("source_name=ahead_48k"), QStringLiteral("rate=48000")});
    ASSERT_FALSE(module.isEmpty());
    for (const char* name : {"sine_input", "ahead_48k"}) {
        SCOPED_TRACE(name);
        const auto source = findSource(name);
        ASSERT_TRUE(source.has_value());
        struct Delivery {
            int64_t at, frames, handedOnNs;
        };
        std::mutex mutex;
        std::vector<Delivery> deliveries;
        int64_t total = 0;
        PulseRecordStream::Handlers handlers;
        handlers.audio = [&](const float*, int64_t frames, int64_t at) {
            const int64_t now = hostTimeNs();
            std::lock_guard lock(mutex);
            if (deliveries.size() < deliveries.capacity()) deliveries.push_back({at, frames, now});
            total += frames;
        };
        deliveries.reserve(4096);
        const int64_t fragment = source->sampleRateHz / 100;
        PulseRecordStream stream(name, {source->sampleRateHz, source->channels, source->latencyNs}, fragment, handlers);
        ASSERT_TRUE(stream.start());
        // Past the first burst and well into the second.
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard lock(mutex);
            return total >= 3 * source->sampleRateHz;
        }));
        stream.stop();
        std::lock_guard lock(mutex);
        ASSERT_GT(deliveries.size(), 1u);
        for (size_t i = 0; i < deliveries.size(); ++i) {
            const Delivery& d = deliveries[i];
            const int64_t end = d.at + d.frames * kNsPerSecond / source->sampleRateHz;
            EXPECT_LE(d.frames, fragment) << "delivery " << i;
            EXPECT_LE(end, d.handedOnNs + 1'000) << "delivery " << i << " came " << nsToSeconds(end - d.handedOnNs) << " s early";
            if (i > 0) {
                const Delivery& p = deliveries[i - 1];
                EXPECT_NEAR(static_cast<double>(d.at), static_cast<double>(p.at + p.frames * kNsPerSecond / source->sampleRateHz),
                            1'000'000)
                    << "delivery " << i;
            }
        }
    }
    pactl({QStringLiteral("unload-module"), module});
}

// A microphone that hears the computer (a source fed from the default sink's monitor): clicks
// handed to a low-latency player are stamped where they were played, within what a busy machine
// may delay the player and, before the click, the tolerance of the counted timeline; far less
// than sound that lags by the source's buffering. The clicks start once the source delivers
// (what plays while the sink holds everything back for the new stream is really heard late).
TEST(PulseRecordStreamTest, ClicksAreStampedWhenTheyWereHeard) {
    if (!findSource("sine_input")) NORVALE_MISSING_SERVICE() << "no PulseAudio server";
    const QString sink = pactl({QStringLiteral("get-default-sink")});
    const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                  QStringLiteral("master=%1.monitor").arg(sink), QStringLiteral("source_name=hears_the_sink")});
    ASSERT_FALSE(module.isEmpty());
    const auto source = findSource("hears_the_sink");
    ASSERT_TRUE(source.has_value());
    norvale::testing::ClickPlayer player;
    ASSERT_TRUE(player.start());
    std::mutex mutex;
    std::vector<int64_t> onsets;
    int64_t lastLoudNs = 0;
    int64_t frames = 0;
    PulseRecordStream::Handlers handlers;
    handlers.audio = [&, channels = source->channels, rate = source->sampleRateHz](const float* samples, int64_t count,
                                                                                   int64_t at) {
        std::lock_guard lock(mutex);
        frames += count;
        for (int64_t f = 0; f < count; ++f) {
            if (std::fabs(samples[f * channels]) < 0.1f) continue;
            const int64_t t = at + f * kNsPerSecond / rate;
            if (t - lastLoudNs > 300'000'000 && onsets.size() < onsets.capacity()) onsets.push_back(t);
            lastLoudNs = t;
        }
    };
    onsets.reserve(16);
    PulseRecordStream stream("hears_the_sink", {source->sampleRateHz, source->channels, source->latencyNs},
                             source->sampleRateHz / 100, handlers);
    ASSERT_TRUE(stream.start());
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return frames > 0;
    }));
    std::vector<int64_t> clicks;
    for (int i = 0; i < 4; ++i) {
        QThread::msleep(600);
        clicks.push_back(player.click());
    }
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return onsets.size() >= clicks.size();
    }));
    stream.stop();
    pactl({QStringLiteral("unload-module"), module});
    std::lock_guard lock(mutex);
    ASSERT_EQ(onsets.size(), clicks.size());
    for (size_t i = 0; i < clicks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(onsets[i] - clicks[i], -PulseChunkTiming::kEarlyToleranceNs - 10'000'000);
        EXPECT_LE(onsets[i] - clicks[i], 60'000'000);
    }
}
