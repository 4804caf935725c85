// Whole takes over a stand-in screen stream whose system audio is held up for a while as a busy
// sound server holds it up, while the picture goes on: the late sound is written at its time, or
// the stretch it could no longer fill is a system-audio gap in "session.json". Never is sound
// given up without one.

#include "recording/support/TakeFixture.h"

#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriterInput.h"
#include "session/SessionMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

using namespace norvale;
using namespace norvale::testing;

namespace {

constexpr double kAnchorSeconds = 1000;
constexpr double kTakeSeconds = 3.0;
constexpr int kStepsPerSecond = 100;   // one 10 ms buffer of system audio each
constexpr int64_t kBufferFrames = 48000 / kStepsPerSecond;

// The system-audio track of a take, one sample per frame from movie time `start` on.
struct Track {
    double start = 0;
    std::vector<float> left;
    // The root mean square of the 10 ms from movie time `t` on.
    double levelAt(double t) const {
        const auto first = static_cast<int64_t>(std::llround((t - start) * 48000));
        double energy = 0;
        int64_t n = 0;
        for (int64_t i = std::max<int64_t>(first, 0); i < first + kBufferFrames && i < static_cast<int64_t>(left.size()); ++i, ++n)
            energy += static_cast<double>(left[static_cast<size_t>(i)]) * left[static_cast<size_t>(i)];
        return n > 0 ? std::sqrt(energy / static_cast<double>(n)) : 0;
    }
};

std::optional<Track> systemAudioOf(const SessionFolder& folder) {
    const auto media = SessionMedia::load(folder);
    if (!media || !media->systemAudioTrack) return std::nullopt;
    auto asset = platform::Asset::open(folder.audioURL().string());
    if (!asset) return std::nullopt;
    auto reader = platform::AssetReader::create(**asset, *media->systemAudioTrack);
    if (!reader) return std::nullopt;
    Track track;
    bool first = true;
    while (auto buffer = (*reader)->copyNextSampleBuffer()) {
        if (first) track.start = buffer->presentationTime().seconds();
        first = false;
        const platform::AudioBuffer& b = buffer->audioBuffer();
        for (int64_t f = 0; f < b.frameCount(); ++f) track.left.push_back(b.sample(f, 0));
    }
    return track;
}

}  // namespace

TEST(AudioLaneTakeTest, SystemAudioHeldUpIsWrittenAtItsTimeOrRecordedAsAGap) {
    struct Case {
        const char* name;
        bool playing;           // what the stream says of its source
        double stallFrom, stallSeconds;
        std::optional<std::pair<double, double>> gap;   // the system-audio gap expected, movie seconds
    };
    const Case cases[] = {
        // Its source plays, so the lane waits for the sound it knows is coming.
        {"playing, held up 0.5 s", true, 1.0, 0.5, std::nullopt},
        // A quiet source is silence a fifth of a second behind the picture: what comes later
        // than that cannot be placed.
        {"said to be quiet, held up 0.5 s", false, 1.0, 0.5, std::pair{1.0, 1.3}},
        // Held up longer than the lane waits for a playing source.
        {"playing, held up 1.5 s", true, 1.0, 1.5, std::pair{1.0, 1.5}},
    };
    // The take is fed faster than real time: the writer takes every sample, however slowly a
    // busy machine encodes, so what the movie lacks is what the lane gave up.
    platform::AssetWriterInput::setDefaultQueueCapacityForTesting(1024);
    struct RestoreCapacity {
        ~RestoreCapacity() { platform::AssetWriterInput::setDefaultQueueCapacityForTesting(0); }
    } restoreCapacity;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TakeFixture::Setup setup;
        setup.options.frameRate = 30;
        setup.options.systemAudio = true;
        TakeFixture take(setup);
        ASSERT_TRUE(await(take.session->prepare()));
        take.session->systemAudioPlaying(c.playing);
        take.at(kAnchorSeconds);
        ASSERT_TRUE(take.session->start());

        // A picture every third step and 10 ms of tone every step, stamped when it was heard;
        // the tone of the stall is handed over at its end, all at once.
        std::vector<platform::SampleBuffer> held;
        const auto inStall = [&](double t) { return t >= c.stallFrom - 1e-9 && t < c.stallFrom + c.stallSeconds - 1e-9; };
        for (int step = 0; step < kTakeSeconds * kStepsPerSecond; ++step) {
            const double t = static_cast<double>(step) / kStepsPerSecond;
            if (step % 3 == 0) take.frameAt(kAnchorSeconds + t, false);
            take.at(kAnchorSeconds + t);
            const platform::SampleBuffer tone = toneAt(platform::secondsToNs(kAnchorSeconds + t), kBufferFrames, 2, step * kBufferFrames);
            if (inStall(t)) {
                held.push_back(tone);
                continue;
            }
            for (const auto& late : held) take.screen->deliverSystemAudio(late);
            held.clear();
            take.screen->deliverSystemAudio(tone);
            take.settle();
        }
        take.at(kAnchorSeconds + kTakeSeconds);
        const auto stopped = await(take.session->stop(StopReason::user(), false));
        ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();

        const auto manifest = SessionManifest::read(take.folder);
        ASSERT_TRUE(manifest);
        std::vector<SessionManifest::Gap> gaps;
        for (const auto& gap : manifest->gaps) {
            EXPECT_EQ(gap.stream, "systemAudio");
            EXPECT_EQ(gap.reason, "system audio interrupted");
            gaps.push_back(gap);
        }
        if (c.gap) {
            ASSERT_EQ(gaps.size(), 1u);
            EXPECT_NEAR(gaps[0].start, c.gap->first, 0.035);
            EXPECT_NEAR(gaps[0].end.value_or(-1), c.gap->second, 0.035);
        } else {
            EXPECT_TRUE(gaps.empty());
        }

        // Every 10 ms of tone is in the movie at its time, or inside a gap.
        const auto track = systemAudioOf(take.folder);
        ASSERT_TRUE(track);
        for (int step = 0; step < kTakeSeconds * kStepsPerSecond; ++step) {
            const double t = static_cast<double>(step) / kStepsPerSecond;
            const auto near = [&](const SessionManifest::Gap& g) { return t > g.start - 0.02 && t < g.end.value_or(kTakeSeconds) + 0.01; };
            if (std::any_of(gaps.begin(), gaps.end(), near)) continue;
            ASSERT_GT(track->levelAt(t), kToneAmplitude / 2) << "the tone at " << t << " s is neither in the movie nor in a gap";
        }
    }
}
