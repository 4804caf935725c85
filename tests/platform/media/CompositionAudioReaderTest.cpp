// The composition's sound on the edited timeline: exact sample counts for cut, gapped and
// sped-up pieces, silence in empty stretches, pitch kept through tempo changes, tracks summed
// with their ramps, and reading from a point inside the timeline. Sources are PCM movies made
// with the ffmpeg tool, so every level is known.

#include "platform/media/AudioTempoFilter.h"
#include "platform/media/CompositionAudioReader.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

namespace norvale::platform {
namespace {

// Checks the sound CompositionAudioReader gives for edited tracks against known levels. The
// fixture has ffmpeg make two sources, a constant 0.25 and a 440 Hz tone; lay() builds a track
// from pieces of one of them, and readAll() drains a reader into a ReadOut that the tests index by
// timeline sample. The constant shows levels, gaps and gains; the tone shows pitch and whether a
// read from the middle matches a full one. Sample numbers in the tests are written for 48000 a
// second, so 72000 means 1.5 s.
constexpr int kRate = CompositionAudioReader::kSampleRateHz;

// Six seconds of float PCM, mono, from an ffmpeg expression of t.
std::shared_ptr<const Asset> makeSource(const QTemporaryDir& dir, const QString& name, const QString& expression, int rateHz) {
    const QString path = dir.filePath(name);
    // Blocks until ffmpeg has finished, and gives a negative code when it can't be started, so the
    // tool must be on the PATH. Float PCM holds 0.25 exactly, which lets pieces at normal speed be
    // compared within 1e-6.
    const int rc = QProcess::execute(
        "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                   QStringLiteral("aevalsrc=%1:s=%2:d=6").arg(expression).arg(rateHz), "-c:a", "pcm_f32le", path});
    EXPECT_EQ(rc, 0);
    auto asset = Asset::open(path.toStdString());
    EXPECT_TRUE(asset);
    // ASSERT can't be used in a function that returns a value, so a failure comes back as null and
    // SetUp stops the test on it.
    return asset ? *asset : nullptr;
}

MediaTime sec(double s) { return MediaTime::fromSeconds(s, 48000); }

// What a reader hands out: every sample, interleaved stereo, checked to touch end to end.
struct ReadOut {
    std::vector<float> samples;
    int64_t firstSample = 0;
    int64_t frames() const { return static_cast<int64_t>(samples.size()) / 2; }
    // The frame counts from the start of the timeline, not of the read: with firstSample 12000,
    // frame 12000 is samples[0]. It must lie in [firstSample, firstSample + frames()).
    float left(int64_t frame) const { return samples[static_cast<size_t>((frame - firstSample) * 2)]; }
    float right(int64_t frame) const { return samples[static_cast<size_t>((frame - firstSample) * 2 + 1)]; }
};

ReadOut readAll(CompositionAudioReader& reader) {
    ReadOut out;
    bool first = true;
    int64_t next = 0;
    while (auto sample = reader.copyNextSampleBuffer()) {
        const auto format = sample->audioFormat();
        EXPECT_TRUE(format && format->sampleRateHz == kRate && format->channelCount == 2 && format->isInterleaved);
        EXPECT_LE(sample->numSamples(), 4096);
        const int64_t at = CompositionAudioReader::sampleAt(sample->presentationTime());
        // The first buffer sets where the read began, which need not be 0; each later one must
        // start where the one before it ended.
        if (first) out.firstSample = at;
        else {
            EXPECT_EQ(at, next) << "buffers must touch";
        }
        first = false;
        next = at + sample->numSamples();
        const float* data = sample->audioBuffer().data();
        out.samples.insert(out.samples.end(), data, data + sample->numSamples() * 2);
    }
    // A null buffer alone doesn't tell the end of the timeline from a failed read, so the error is
    // looked at too.
    EXPECT_FALSE(reader.error());
    return out;
}

// Zero crossings upwards per second over [first, last) of the left channel.
double frequency(const ReadOut& out, int64_t first, int64_t last) {
    int crossings = 0;
    for (int64_t s = first + 1; s < last; ++s)
        if (out.left(s - 1) < 0 && out.left(s) >= 0) ++crossings;
    // For example, 352 crossings in 38400 samples (0.8 s) give 440 Hz; one crossing more or less
    // moves the result by 1.25 Hz.
    return crossings * double(kRate) / double(last - first);
}

class CompositionAudioReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        dc = makeSource(dir, "dc.mov", "0.25", 48000);
        tone = makeSource(dir, "tone.mov", "0.5*sin(2*PI*440*t)", 44100);
        ASSERT_TRUE(dc && tone);
    }
    // Declared before the assets so that they are released first and the folder with their files
    // is removed last.
    QTemporaryDir dir;
    std::shared_ptr<const Asset> dc;
    std::shared_ptr<const Asset> tone;
};

// The speed is sourceLength / editedLength: {0, 4, 1} plays four seconds in one.
struct Piece {
    double sourceStart;   // < 0: an empty stretch
    double sourceLength;
    double editedLength;
};

// Lays the pieces end to end from time zero, so it expects an empty track. A failing ASSERT leaves
// only this function; the calling test goes on.
void lay(CompositionTrack& track, const std::shared_ptr<const Asset>& asset, const std::vector<Piece>& pieces) {
    MediaTime at = MediaTime::zero();
    const AssetTrack source = asset->tracks(MediaType::audio).front();
    for (const Piece& p : pieces) {
        const MediaTime edited = sec(p.editedLength);
        if (p.sourceStart < 0) {
            ASSERT_TRUE(track.insertEmptyTimeRange(TimeRange{at, edited}));
        } else {
            ASSERT_TRUE(track.insertTimeRange(TimeRange{sec(p.sourceStart), sec(p.sourceLength)}, asset, source, at));
            // The piece went in at its source length, so it is that range which is scaled. This
            // has to happen before the next piece is placed, because that one starts at the edited
            // end.
            if (p.sourceLength != p.editedLength) {
                ASSERT_TRUE(track.scaleTimeRange(TimeRange{at, sec(p.sourceLength)}, edited));
            }
        }
        at = at + edited;
    }
}

TEST_F(CompositionAudioReaderTest, EveryPieceTakesExactlyItsEditedSamples) {
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
    };
    // Lengths that are no whole number of samples at some speeds: 1001/30000 s and the like.
    const Case cases[] = {
        {"one piece", {{0, 2, 2}}},
        {"a cut and a gap", {{0, 1, 1}, {-1, 0, 0.5}, {3, 1, 1}}},
        {"twice as fast", {{0, 2, 1}}},
        {"four times as fast, chained", {{0, 4, 1}}},
        {"half speed", {{1, 0.5, 1}}},
        {"odd lengths at odd speeds", {{0, 0.7337, 0.5355}, {2, 1001.0 / 30000, 1001.0 / 45000}, {3, 0.41, 0.3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto composition = std::make_shared<Composition>();
        CompositionTrack& track = composition->addMutableTrack(MediaType::audio);
        lay(track, dc, c.pieces);
        CompositionAudioReader reader(composition, {track.trackId()});
        ReadOut out = readAll(reader);
        EXPECT_EQ(out.firstSample, 0);
        EXPECT_EQ(out.frames(), CompositionAudioReader::sampleAt(track.end()));
        // Each piece: silence where empty; the source's level inside, away from the tempo
        // change's first and last window.
        MediaTime at = MediaTime::zero();
        for (const Piece& p : c.pieces) {
            // Both bounds come from the same running sum as in lay(), so neighbouring pieces share
            // a bound, and rounding leaves no sample between them.
            const int64_t first = CompositionAudioReader::sampleAt(at);
            at = at + sec(p.editedLength);
            const int64_t last = CompositionAudioReader::sampleAt(at);
            const bool sped = p.sourceLength != p.editedLength;
            // The quarter keeps the middle half of a short piece under test: a one-second piece
            // skips 2400 samples at each end, the one of 1001/45000 s (about 1068 samples) only
            // about 267.
            const int64_t margin = sped ? std::min<int64_t>(2400, (last - first) / 4) : 0;
            for (int64_t s = first + margin; s < last - margin; ++s) {
                const float expected = p.sourceStart < 0 ? 0.0f : 0.25f;
                ASSERT_NEAR(out.left(s), expected, sped ? 0.03 : 1e-6) << "sample " << s;
                ASSERT_EQ(out.left(s), out.right(s)) << "mono plays on both sides";
            }
        }
    }
}

TEST_F(CompositionAudioReaderTest, ATempoChangeKeepsThePitch) {
    // The factors multiply to the whole rate: 2 * 1.5 = 3 and 0.5 * 0.5 * 0.8 = 0.2.
    EXPECT_EQ(AudioTempoFilter::stageFactors(3), (std::vector<double>{2, 1.5}));
    EXPECT_EQ(AudioTempoFilter::stageFactors(0.2), (std::vector<double>{0.5, 0.5, 0.8}));
    for (double rate : {1.0, 2.0, 3.0, 0.5}) {
        SCOPED_TRACE(rate);
        auto composition = std::make_shared<Composition>();
        CompositionTrack& track = composition->addMutableTrack(MediaType::audio);
        // Three seconds are read or written, whichever is longer: rate 3 turns 3 s into 1 s, rate
        // 0.5 turns 1.5 s into 3 s. The source range thus stays inside the six seconds there are.
        lay(track, tone, {{0.5, 3 * std::min(1.0, rate), 3 * std::min(1.0, rate) / rate}});
        CompositionAudioReader reader(composition, {track.trackId()});
        ReadOut out = readAll(reader);
        ASSERT_EQ(out.frames(), CompositionAudioReader::sampleAt(track.end()));
        // Leaves out 0.1 s at each end. Playing the samples faster without keeping the pitch would
        // give 880 Hz at rate 2, far outside the 8.8 Hz allowed.
        EXPECT_NEAR(frequency(out, 4800, out.frames() - 4800), 440, 440 * 0.02);
    }
}

TEST_F(CompositionAudioReaderTest, TracksAreSummedWithTheirRampsOnRequest) {
    auto composition = std::make_shared<Composition>();
    CompositionTrack& quiet = composition->addMutableTrack(MediaType::audio);
    CompositionTrack& loud = composition->addMutableTrack(MediaType::audio);
    lay(quiet, dc, {{0, 2, 2}});
    lay(loud, dc, {{0, 1, 1}});   // ends after a second: silence from there on
    AudioMix mix;
    // The ramp falls from 1 to 0 between samples 24000 and 72000.
    mix.inputParameters.push_back({quiet.trackId(), {VolumeRamp{1, 0, TimeRange{sec(0.5), sec(1)}}}});
    mix.inputParameters.push_back({loud.trackId(), {VolumeRamp{2, 2, TimeRange{sec(0), sec(1)}}}});
    struct Case {
        const char* name;
        bool ramps;
        int64_t sample;
        float expected;
    };
    // Sample 47999 is the last of the loud track and lies 23999 samples into the quiet one's ramp,
    // so it expects about 0.25 * 0.5 + 0.25 * 2 = 0.625.
    const Case cases[] = {
        {"both at their level", false, 0, 0.5f},
        {"the first alone", false, 72000, 0.25f},
        {"doubled second track", true, 100, 0.25f + 0.5f},
        {"halfway down the ramp", true, 48000 - 1, 0.25f * (1 - 23999.0f / 48000) + 0.5f},
        {"past the ramp the gain is 1 again; the other track has ended", true, 80000, 0.25f},
    };
    CompositionAudioReader plain(composition, {quiet.trackId(), loud.trackId()});
    CompositionAudioReader ramped(composition, {quiet.trackId(), loud.trackId()}, mix);
    const ReadOut plainOut = readAll(plain);
    const ReadOut rampedOut = readAll(ramped);
    ASSERT_EQ(plainOut.frames(), 96000);
    ASSERT_EQ(rampedOut.frames(), 96000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR((c.ramps ? rampedOut : plainOut).left(c.sample), c.expected, 1e-5);
    }
    // Only the listed tracks are read.
    CompositionAudioReader one(composition, {loud.trackId()});
    // The end follows the listed tracks: one second here, although the composition lasts two.
    EXPECT_EQ(readAll(one).frames(), 48000);
    CompositionAudioReader none(composition, {});
    EXPECT_FALSE(none.copyNextSampleBuffer());
    EXPECT_EQ(none.endSample(), 0);
}

TEST_F(CompositionAudioReaderTest, ReadingFromInsideTheTimelineGivesTheSameSamples) {
    auto composition = std::make_shared<Composition>();
    CompositionTrack& track = composition->addMutableTrack(MediaType::audio);
    lay(track, tone, {{0, 1, 1}, {-1, 0, 0.5}, {2, 2, 2}});
    CompositionAudioReader whole(composition, {track.trackId()});
    const ReadOut all = readAll(whole);
    // The starts fall inside the first piece, inside the gap (1 s to 1.5 s), and twice inside the
    // last piece.
    for (double start : {0.25, 1.2, 1.75, 3.0}) {
        SCOPED_TRACE(start);
        CompositionAudioReader::Options options;
        options.startTime = sec(start);
        // Other buffer bounds than in the full read must not change the samples.
        options.framesPerBuffer = 1000;
        CompositionAudioReader reader(composition, {track.trackId()}, std::nullopt, options);
        const ReadOut part = readAll(reader);
        ASSERT_EQ(part.firstSample, CompositionAudioReader::sampleAt(sec(start)));
        // The full read starts at 0, so its frame count is also the sample at which the partial
        // read has to end.
        ASSERT_EQ(part.firstSample + part.frames(), all.frames());
        // The converter starts afresh at the entry point; its filter settles within a few samples.
        const int64_t settled = part.firstSample + 64;
        double worstSettled = 0;
        for (int64_t s = settled; s < all.frames(); ++s)
            worstSettled = std::max(worstSettled, double(std::abs(part.left(s) - all.left(s))));
        EXPECT_LT(worstSettled, 1e-3);
    }
}

}  // namespace
}  // namespace norvale::platform
