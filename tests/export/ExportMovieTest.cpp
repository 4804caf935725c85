// An edited take from the shared maker (speech on the microphone, a tone on system audio) with
// two cuts, a 2× range and volume regions at 0.5 and 2, exported with normalisation to −16 and
// −14 LUFS and without: the movies read back with ffprobe and ffmpeg (duration, streams, the
// pictures at edited times, loudness, true peak, the quiet region's level). Then the ways a
// write ends early: cancelled, and a soundtrack that is no sound. Movies are kept under
// $NORVALE_TEST_KEEP_DIR when that is set.

#include "platform/core/Logger.h"
#include "platform/media/AssetReader.h"
#include "platform/support/MovieProbe.h"
#include "recording/support/TakeDirectory.h"
#include "export/support/ExportRun.h"
#include "support/TakeMaker.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norvale {
namespace {

using platform::MediaTime;
using platform::TimeRange;
namespace fs = std::filesystem;

// Times are rounded to 1/600 s, in which the halves used here are exact: 1.5 s is 900/600. A frame
// at 30 fps is 20 of these units.
TimeRange range(double start, double end) {
    return TimeRange::fromStartEnd(MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(end, 600));
}

// Used for both the take and the exports, so at normal speed one edited frame matches one source
// frame.
constexpr int kFrameRate = 30;
constexpr double kTakeSeconds = 8;
// Source [1, 1.5) and [4, 4.5) cut, [2, 3) at 2×: 6.5 s edited. Volume 0.5 over source [5, 6)
// (edited [3.5, 4.5)), 2 over [6.5, 7) (edited [5, 5.5)); source [4.5, 5) plays at 1 (edited [3, 3.5)).
constexpr double kEditedSeconds = 6.5;

// The take is made once and shared, since building it is the costly part. Tests load it and write
// their results under names of their own, so they do not depend on each other's order.
class ExportMovieTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::TakeSpec spec;
        spec.frameCount = static_cast<int>(kTakeSeconds * kFrameRate);
        spec.frameRate = kFrameRate;
        std::vector<float> speech = testing::speechSamples(
            "Exporting a recording turns the edited take into a movie. The sound is levelled and measured.");
        ASSERT_FALSE(speech.empty());
        // The speech over the whole take, with a short pause between repeats.
        const size_t total = static_cast<size_t>(kTakeSeconds * 48000);
        // 8 s at 48,000 samples a second is 384,000 samples. Whole repeats are added, each
        // followed by 9,600 zeros (0.2 s), so the track may run past that length but does not fall
        // short of it.
        while (spec.microphoneSamples.size() < total) {
            spec.microphoneSamples.insert(spec.microphoneSamples.end(), speech.begin(), speech.end());
            spec.microphoneSamples.insert(spec.microphoneSamples.end(), 9600, 0.0f);
        }
        // The suite owns the take and the folder through plain pointers from here on, and
        // TearDownTestSuite deletes them.
        s_take = testing::makeTake(spec).release();
        ASSERT_TRUE(s_take);
        BubbleEdits bubble;   // out of the index strip's way
        // The test reads a frame's number from a strip in the picture; a bubble lying over the
        // strip would make it unreadable.
        bubble.keyframes = {{0, BubblePlacement{{0.25, 0.6}, 0.3, {}}}};
        // Written into the take before a test loads it, so that the loaded media includes it.
        s_take->writeBubbleEdits(bubble);
        s_keep = testing::takeDirectory().release();
    }
    static void TearDownTestSuite() {
        delete s_take;
        delete s_keep;
        s_take = nullptr;
        s_keep = nullptr;
    }

    // The ranges are in source time, so a cut or a speed change does not shift the ones set after
    // it. Of 8 s, the cuts take 1 s and the doubled second saves another 0.5 s.
    static EditDecisionList edits() {
        EditDecisionList e(s_take->duration());
        e.cuts = {range(1, 1.5), range(4, 4.5)};
        e.setSpeed(2, range(2, 3));
        e.setVolume(0.5f, range(5, 6));
        e.setVolume(2.0f, range(6.5, 7));
        return e;
    }
    static fs::path keepPath(const QString& name) { return fs::path(s_keep->filePath(name).toStdString()); }

    static inline testing::MadeTake* s_take = nullptr;
    static inline QTemporaryDir* s_keep = nullptr;   // the exported movies
};

TEST_F(ExportMovieTest, AnEditedTakeBecomesAMovieAtTheLoudnessTarget) {
    const SessionMedia media = s_take->load();
    const EditDecisionList e = edits();
    // Confirms the arithmetic of the edits first, so that a wrong duration further down points to
    // the export and not to the test's own ranges.
    ASSERT_NEAR(e.playbackPieces().back().edited.end().seconds(), kEditedSeconds, 1e-9);
    struct Case {
        const char* name;
        bool normalises;
        double target;
    };
    // The target in the last case has no effect, as normalisation is off.
    const Case cases[] = {{"normalised to -16", true, -16}, {"normalised to -14", true, -14}, {"not normalised", false, -16}};
    std::optional<double> offQuietRatioDb;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportOptions options;
        options.fileName = QString::fromUtf8(c.name);
        options.frameRate = kFrameRate;
        options.normalisesLoudness = c.normalises;
        options.loudnessTarget = c.target;
        const fs::path movie = keepPath(QString::fromUtf8(c.name) + ".mp4");
        auto exported = test::exportMovie(media, e, options, keepPath(QString::fromUtf8(c.name) + " work"), movie);
        // A cancellation is tested for first because the render error is read only for the other
        // kind of failure.
        ASSERT_TRUE(exported) << (exported.error().isCancelled() ? "cancelled" : qPrintable(exported.error().renderError->text));
        ASSERT_TRUE(exported->soundtrack);
        // This is the peak of the soundtrack before AAC encoding. Lossy coding can push peaks up a
        // little, so the decoded movie is held to the looser limit of 0 dBTP further down.
        EXPECT_LE(exported->soundtrack->loudness.truePeak, -1.0);

        const auto probed = testing::probeMovie(movie.string());
        ASSERT_TRUE(probed);
        ASSERT_EQ(probed->streams.size(), 2u);
        EXPECT_EQ(probed->streams[0].codecType, "video");
        EXPECT_EQ(probed->streams[0].width, 640);
        EXPECT_EQ(probed->streams[0].height, 360);
        EXPECT_EQ(probed->streams[1].codecName, "aac");
        // One frame, about 0.033 s, is allowed either way.
        EXPECT_NEAR(probed->durationSeconds, kEditedSeconds, 1.0 / kFrameRate);
        EXPECT_NEAR(probed->streams[0].durationSeconds, kEditedSeconds, 1.0 / kFrameRate);

        // Pictures: the composed frame k shows the screen frame at the source time of k / 30.
        auto asset = platform::Asset::open(movie.string());
        ASSERT_TRUE(asset);
        // The frames fall in different stretches of the edit. Frame 3 lies before the first cut
        // and 36 after it (1.2 s edited, 1.7 s source). Frames 50 and 52 are in the doubled range:
        // 50 is at 1.667 s edited, 0.167 s into the range, so its source time is 2 + 2 × 0.167 =
        // 2.333 s. Frame 100 follows the second cut (4.833 s source), and 190 is close to the last
        // of the 195 frames.
        for (int k : {3, 36, 50, 52, 100, 190}) {
            SCOPED_TRACE(k);
            // Reading starts in the middle of frame k, at (2k + 1) / 60 s: for k = 3 that is 0.117
            // s, between 0.1 and 0.133. A small rounding of the frame times then cannot select a
            // neighbour.
            auto reader = platform::AssetReader::create(**asset, (*asset)->tracks(platform::MediaType::video).front(),
                                                        {MediaTime(2 * k + 1, 2 * kFrameRate), false});
            ASSERT_TRUE(reader);
            auto frame = (*reader)->copyNextSampleBuffer();
            ASSERT_TRUE(frame);
            // At 2× an edited frame falls exactly on a source frame's start: that frame shows.
            const double source = e.sourceTime(MediaTime(k, kFrameRate)).seconds();
            const auto shown = testing::screenIndex(frame->pixelBuffer());
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown, s_take->screenIndexAt(source)) << "for source " << source;
        }

        const auto loudness = test::measureLoudness(movie.string());
        ASSERT_TRUE(loudness);
        EXPECT_LT(loudness->truePeakDbtp, 0.0) << "the decoded AAC";
        std::printf("[ figures ] %s: soundtrack %.2f LUFS %.2f dBTP, gain %.2f dB; decoded AAC %.2f LUFS, true peak %.2f dBTP (overshoot %.2f dB)\n",
                    c.name, exported->soundtrack->loudness.integratedLoudness.value_or(NAN), exported->soundtrack->loudness.truePeak,
                    exported->soundtrack->gain, loudness->integratedLufs, loudness->truePeakDbtp,
                    loudness->truePeakDbtp - exported->soundtrack->loudness.truePeak);
        if (c.normalises) {
            EXPECT_NEAR(loudness->integratedLufs, c.target, 0.5);
        } else {
            const auto samples = testing::decodeAudioTrack(movie.string(), 0);
            ASSERT_TRUE(samples);
            // The 660 Hz tone in the 0.5 region against the stretch at 1 just before it.
            const double quiet = test::toneAmplitude(*samples, 660, 3.6, 4.4);
            // Both stretches stay clear of the region borders at 3, 3.5 and 4.5 s, so a change of
            // level at a border does not blur the figures.
            const double normal = test::toneAmplitude(*samples, 660, 3.05, 3.45);
            // Guards the division below: without a tone in the reference stretch the ratio would
            // mean nothing.
            ASSERT_GT(normal, 0);
            offQuietRatioDb = 20 * std::log10(quiet / normal);
            // Half the amplitude is 20 × log10(0.5), about −6.02 dB, so −6.52 to −5.52 passes.
            EXPECT_NEAR(*offQuietRatioDb, 20 * std::log10(0.5), 0.5);
        }
    }
}

TEST_F(ExportMovieTest, ACancelWhileWritingStopsBothFeedsWithTheCancellation) {
    const SessionMedia media = s_take->load();
    ExportOptions options;
    options.frameRate = kFrameRate;
    std::stop_source stop;
    platform::LogCapture log;
    auto exported = test::exportMovie(media, edits(), options, keepPath("cancelled work"), keepPath("cancelled.mp4"), &stop,
                                      [&](const ExportProgress& p) {
                                          // The stage is tested as well as the fraction because
                                          // the audio stage reports fractions too. Stopping past
                                          // 0.3 of the video catches the writer in mid-file. Later
                                          // reports may ask again, which a stop source accepts
                                          // without effect.
                                          if (p.stage == ExportProgress::Stage::video && p.fraction > 0.3) stop.request_stop();
                                      });
    ASSERT_FALSE(exported);
    EXPECT_TRUE(exported.error().isCancelled()) << "a cancellation, not a render error";
    EXPECT_EQ(log.countContaining("Export failed"), 0);
}

TEST_F(ExportMovieTest, ASoundtrackWithoutSoundFailsWithItsText) {
    const SessionMedia media = s_take->load();
    const platform::Size size = Exporter::renderSize(media.contentSize);
    // The composition is built by hand so that writeMovie can be called directly with a soundtrack
    // of the test's choosing, leaving out the step that would render a proper one.
    auto built = buildComposition(media, edits(), {.frameRate = kFrameRate, .mode = CompositionMode::exportMovie, .renderSize = size});
    ASSERT_TRUE(built);
    struct Case {
        const char* name;
        fs::path soundtrack;
        QString textStart;
    };
    const fs::path text = keepPath("not sound.caf");
    {
        std::FILE* f = std::fopen(text.c_str(), "w");
        std::fputs("not sound", f);
        std::fclose(f);
    }
    // The first file opens normally but holds no audio track; the second cannot be opened as media
    // at all. For that one just the start of the text is compared, as the rest is FFmpeg's
    // wording.
    const Case cases[] = {
        {"a movie without sound", media.screen->path(), "The rendered soundtrack has no audio track"},
        {"not a sound file", text, "FFmpeg "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressReporter reporter(nullptr, 0.05);
        Exporter exporter(media, edits(), ExportOptions{}, keepPath("work"));
        auto written = test::await(exporter.writeMovie(*built, c.soundtrack, keepPath("no sound.mp4"), size, reporter));
        // Two layers are opened here: whether the wait gave a result, and then whether that result
        // is an error.
        ASSERT_TRUE(written);
        ASSERT_FALSE(*written);
        // A render error must be present, which tells this failure from a cancellation.
        ASSERT_TRUE(written->error().renderError);
        EXPECT_EQ(written->error().renderError->code, RenderError::Code::audioFailed);
        EXPECT_TRUE(written->error().renderError->text.startsWith(c.textStart)) << qPrintable(written->error().renderError->text);
    }
}

}  // namespace
}  // namespace norvale
