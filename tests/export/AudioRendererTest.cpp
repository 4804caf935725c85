// The offline soundtrack on compositions of generated sources: nothing without audio, a hot mix
// limited and a quiet one left alone without normalisation, normalisation to two targets, the
// gain clamped to what the limiter applies, and cancellation during levelling.

#include "export/AudioRenderer.h"
#include "export/ExportOptions.h"
#include "platform/core/Logger.h"
#include "platform/media/AudioFile.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

namespace norvale {
namespace {

using platform::MediaTime;
using platform::TimeRange;
namespace fs = std::filesystem;

// Google Test builds this fixture anew for each test, so a test has its own temporary directory
// and its own serial queue. File and folder names such as "source.mov" or "none" therefore need to
// be distinct only within one test.
class AudioRendererTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A composition of `seconds` of one mono float source made from an ffmpeg source filter.
    BuiltComposition composition(const QString& name, const QString& filter, double seconds) {
        const QString path = dir.filePath(name + ".mov");
        // QProcess::execute waits for ffmpeg to end and gives its exit code, or a negative number
        // if it could not start, so a machine without ffmpeg fails here. The -y lets a test that
        // asks for the same name twice overwrite the first file instead of being refused.
        EXPECT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", filter, "-t", QString::number(seconds),
                                               "-ar", "48000", "-ac", "1", "-c:a", "pcm_f32le", path}),
                  0);
        auto asset = platform::Asset::open(path.toStdString());
        EXPECT_TRUE(asset);
        auto built = BuiltComposition{};
        auto c = std::make_shared<platform::Composition>();
        platform::CompositionTrack& track = c->addMutableTrack(platform::MediaType::audio);
        // The length is counted in 48000ths of a second, the sample rate asked of ffmpeg above, so
        // 3 s is exactly 144000 frames.
        const MediaTime length = MediaTime::fromSeconds(seconds, 48000);
        // This function returns a value, so it can use EXPECT but not ASSERT, and a failed open
        // does not stop it. The check keeps the empty result from being dereferenced; the
        // composition then has a track with nothing in it.
        if (asset) {
            EXPECT_TRUE(track.insertTimeRange(TimeRange{MediaTime::zero(), length}, *asset,
                                              (*asset)->tracks(platform::MediaType::audio).front(), MediaTime::zero()));
        }
        built.composition = c;
        // The renderer learns of the sound through this list of track ids, which is what the test
        // without sound empties.
        built.audioTracks = {track.trackId()};
        built.segments = {TimeRange{MediaTime::zero(), length}};
        built.duration = length;
        return built;
    }

    // Every render gets a folder of its own, so a check that an intermediate file is gone cannot
    // be upset by an earlier render.
    fs::path workFolder(const QString& name) {
        const fs::path folder = fs::path(dir.filePath(name).toStdString());
        fs::create_directories(folder);
        return folder;
    }

    // Runs the render on the queue and waits for it, without an event loop. The outcome is wrapped
    // in the same Result type that render() delivers, so tests unpack both in the same way. An
    // absent progress function is passed on as an empty std::function.
    AudioRenderer::Result renderOnQueue(AudioRenderer& renderer, const std::function<void(double)>& progress = {}) {
        std::optional<AudioRenderer::Result> result;
        // The block captures locals by reference and fills the optional that is dereferenced
        // below, so it has to be a call that returns after the block has run.
        queue->sync([&] {
            auto r = renderer.renderOnQueue(progress);
            if (r) result = AudioRenderer::Result(std::optional<AudioRenderer::Output>(*r));
            else result = AudioRenderer::Result(platform::unexpected(r.error()));
        });
        return *result;
    }

    QTemporaryDir dir;
    // Shared by all renderers of a test. Being declared after the directory, this handle is
    // released before the directory is deleted.
    std::shared_ptr<platform::SerialQueue> queue =
        std::make_shared<platform::SerialQueue>(std::string(platform::kBundleIdentifier) + ".audioRenderer");
};

// The continuation is taken by value so that it lives in the coroutine's frame after the caller's
// temporary is gone. The target is a reference, so callers declare it before the task and pump the
// event loop until it is filled.
QCoro::Task<> awaitRender(platform::Continuation<AudioRenderer::Result> render, std::optional<AudioRenderer::Result>& into) {
    into = *(co_await render);
}


TEST_F(AudioRendererTest, ACompositionWithoutSoundGivesNoSoundtrack) {
    BuiltComposition silent = composition("tone", "sine=f=440", 1);
    // The composition still holds its track with a tone; only the list of ids is emptied.
    // Normalisation is switched on as well, so the missing tracks alone must end the render early.
    silent.audioTracks.clear();
    const fs::path folder = workFolder("none");
    AudioRenderer renderer(silent, true, -16, folder, queue);
    int progressCalls = 0;
    std::optional<AudioRenderer::Result> result;
    auto task = awaitRender(renderer.render([&](double) { ++progressCalls; }), result);
    ASSERT_TRUE(testing::pumpUntil([&] { return result.has_value(); }));
    // Three layers are told apart here: the render has answered, the answer is a success, and the
    // success holds no output. Having no soundtrack is not an error.
    ASSERT_TRUE(result && result->hasValue());
    EXPECT_FALSE(result->value().has_value());
    EXPECT_EQ(progressCalls, 0);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(AudioRendererTest, WithoutNormalisationOnlyAHotMixIsLimited) {
    struct Case {
        const char* name;
        QString filter;
        bool limited;
    };
    // An amplitude of 0.99 peaks at about −0.09 dB, above the −1 dB ceiling tested below, and 0.1
    // peaks at −20 dB. Since 997 does not divide 48000, the samples fall on ever different phases
    // of the tone and come very close to its crest.
    const Case cases[] = {
        {"hot: a tone at full scale", "aevalsrc=0.99*sin(2*PI*997*t):s=48000", true},
        {"quiet: a tone 20 dB down", "aevalsrc=0.1*sin(2*PI*997*t):s=48000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first three letters, "hot" and "qui", are enough to keep the two folders apart.
        const fs::path folder = workFolder(QString::fromUtf8(c.name).left(3));
        // A target of −16 is passed although normalisation is off; the quiet case proves that it
        // has no effect, since its gain stays at 0.
        AudioRenderer renderer(composition("source", c.filter, 3), false, -16, folder, queue);
        std::vector<double> progress;
        platform::LogCapture log;
        auto result = renderOnQueue(renderer, [&](double p) { progress.push_back(p); });
        ASSERT_TRUE(result.hasValue());
        ASSERT_TRUE(result.value().has_value());
        const AudioRenderer::Output& out = **result;
        EXPECT_EQ(out.url, folder / "audio.caf");
        // The limited sound must end up under the final name, with no second file left beside it.
        EXPECT_FALSE(fs::exists(folder / "limited.caf"));
        ASSERT_FALSE(progress.empty());
        EXPECT_DOUBLE_EQ(progress.back(), 1.0);
        // is_sorted accepts equal neighbours, so progress may repeat a value but must not go back.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        if (c.limited) {
            EXPECT_LE(out.loudness.truePeak, -1.0);
            // From a peak of about −0.09 dB, a gain of −1.5 dB leads to about −1.59 dB, which is
            // below the ceiling of −1.
            EXPECT_LE(out.gain, -1.5);
            EXPECT_EQ(log.countContaining("Mix peaks at "), 1);
        } else {
            // Compared exactly: a quiet mix must get no gain at all, not merely a small one. Its
            // true peak stays at the −20 dB of the source.
            EXPECT_EQ(out.gain, 0);
            EXPECT_NEAR(out.loudness.truePeak, -20, 0.1);
            EXPECT_EQ(log.countContaining("Mix peaks at "), 0);
        }
        auto file = platform::AudioFile::openForReading(out.url.string());
        ASSERT_TRUE(file);
        // Limiting must neither drop nor add frames at the ends: 3 s in gives 144000 frames out.
        // The mono source comes out with two channels.
        EXPECT_EQ((*file)->length(), 3 * 48000);
        EXPECT_EQ((*file)->processingFormat(), platform::AudioFormat::float32(48000, 2, false));
    }
}

TEST_F(AudioRendererTest, NormalisationReachesTheTargetUnderTheTruePeakCeiling) {
    // Made once for both targets. The fixed seed gives the same noise on every run, so the
    // measured loudness does not wander between runs.
    const BuiltComposition noise = composition("noise", "anoisesrc=color=pink:amplitude=0.2:seed=7", 12);
    for (double target : {-16.0, -14.0}) {
        SCOPED_TRACE(target);
        // The sign is turned round for the folder name, giving "target16" and "target14".
        const fs::path folder = workFolder(QStringLiteral("target%1").arg(-target));
        AudioRenderer renderer(noise, true, target, folder, queue);
        std::vector<double> progress;
        platform::LogCapture log;
        auto result = renderOnQueue(renderer, [&](double p) { progress.push_back(p); });
        ASSERT_TRUE(result.hasValue() && result.value().has_value());
        const AudioRenderer::Output& out = **result;
        ASSERT_TRUE(out.loudness.integratedLoudness);
        EXPECT_NEAR(*out.loudness.integratedLoudness, target, 0.5);
        EXPECT_LE(out.loudness.truePeak, -1.0);
        EXPECT_FALSE(fs::exists(folder / "levelled.caf"));
        EXPECT_EQ(log.countContaining("Audio: levelled "), 1);
        // The levelling pass reports up to 0.6, the first limiter pass on to 1.
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_NEAR(progress.back(), 1.0, 1e-9);
        // Some report must lie within 0.01 of 0.6, so progress may not jump over the boundary
        // between the two passes.
        EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double p) { return std::abs(p - 0.6) < 0.01; }));
    }
}

TEST_F(AudioRendererTest, TheReportedGainIsTheGainTheLimiterApplied) {
    // A target far below the levelled mix asks for more than the limiter's −40 dB: the gain is
    // clamped before use, so the result lies 40 dB (and the limiter's trim) below the mix.
    const BuiltComposition noise = composition("noise", "anoisesrc=color=pink:amplitude=0.2:seed=7", 12);
    AudioRenderer reference(noise, true, -16, workFolder("reference"), queue);
    auto levelled = renderOnQueue(reference);
    ASSERT_TRUE(levelled.hasValue() && levelled.value().has_value());
    // Solves the gain formula for the loudness L of the levelled mix. With a gain of 6 dB, for
    // example, L is −16 − 4.5 = −20.5, and back again −16 + 20.5 + 1.5 = 6. This holds only while
    // the reference gain is not clamped itself, which is why the reference uses an ordinary
    // target.
    const double levelledLoudness = -16 - ((*levelled)->gain - 1.5);   // target − L + 1.5 = gain

    AudioRenderer renderer(noise, true, -80, workFolder("clamped"), queue);
    auto result = renderOnQueue(renderer);
    ASSERT_TRUE(result.hasValue() && result.value().has_value());
    // With L at −20.5 the formula would ask for −80 + 20.5 + 1.5 = −58 dB. The reported gain must
    // be the limit that replaced it, not the value asked for.
    EXPECT_EQ((*result)->gain, AudioRenderer::kMinimumGainDb);
    ASSERT_TRUE((*result)->loudness.integratedLoudness);
    // In the same example the result is expected at −20.5 − 40 − 1.5 = −62, far from the target of
    // −80.
    EXPECT_NEAR(*(*result)->loudness.integratedLoudness, levelledLoudness - 40 - 1.5, 0.5);
}

TEST_F(AudioRendererTest, ACancelWhileLevellingEndsAtTheNextBlock) {
    AudioRenderer renderer(composition("noise", "anoisesrc=color=pink:amplitude=0.2:seed=7", 5), true, -16,
                           workFolder("cancelled"), queue);
    std::stop_source stop;
    int progressCalls = 0;
    std::optional<AudioRenderer::Result> result;
    auto task = awaitRender(renderer.render(
                                [&](double) {
                                    // The stop is requested from inside the first report, so it
                                    // arrives while the levelling pass is still running. The count
                                    // must then stay at 1, as another report would mean another
                                    // block was worked on.
                                    if (++progressCalls == 1) stop.request_stop();
                                },
                                stop.get_token()),
                            result);
    ASSERT_TRUE(testing::pumpUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result);
    // A cancelled render ends as an error, which sets it apart from the successful but empty
    // answer of a composition without sound.
    ASSERT_FALSE(result->hasValue());
    EXPECT_TRUE(result->error().isCancelled());
    EXPECT_EQ(progressCalls, 1);
    EXPECT_TRUE(renderer.isCancelled());
}

}  // namespace
}  // namespace norvale
