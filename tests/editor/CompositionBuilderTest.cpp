// The composition of a session's tracks on the edited timeline: cuts, speeds, late and missing
// tracks, removed silent tracks, the instructions and the output's size and frame duration.
// The tracks are real small movies written by our writer; rows move a track's range where the
// case needs a late or short track.

#include "editor/CompositionBuilder.h"
#include "platform/support/MovieWriting.h"
#include "session/SpeedMapping.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace norvale;
using platform::MediaTime;
using platform::TimeRange;

namespace {

// Seconds are snapped to 600ths. The times passed in these tests fall exactly on that grid (2.25 s
// is 1350/600), so cuts and speed ranges carry no rounding into the expected values.
TimeRange range(double start, double end) {
    return TimeRange::fromStartEnd(MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(end, 600));
}

// (source start, source end, target start, target end) in seconds; an empty segment has NaN
// source times.
// The source span under a held first or last screen frame.
constexpr double kHeld = 1.0 / 600;

// Plain seconds keep the rows readable. The target spans of a row join end to end from 0, so a gap
// is written out as an empty segment and not left as a hole.
struct Seg {
    double sourceStart, sourceEnd, targetStart, targetEnd;
};

// An empty segment plays no media, so its source times become NaN. That keeps it apart from a
// segment that really reads from source second 0.
std::vector<Seg> describe(const platform::CompositionTrack& track) {
    std::vector<Seg> out;
    for (const auto& s : track.segments())
        out.push_back({s.isEmpty() ? NAN : s.source.start.seconds(), s.isEmpty() ? NAN : s.source.end().seconds(),
                       s.target.start.seconds(), s.target.end().seconds()});
    return out;
}

// The count must match before the loop, which indexes both lists. A failed ASSERT here leaves this
// helper but not the calling test, so the caller goes on with its later checks.
void expectSegments(const platform::CompositionTrack& track, const std::vector<Seg>& expected) {
    const auto got = describe(track);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        // NaN lies within no tolerance of another NaN, so an empty segment has to be recognised by
        // isnan. The opposite mismatch, a real segment expected and an empty one built, fails in
        // the EXPECT_NEAR branch because a difference with NaN is not within the limit.
        if (std::isnan(expected[i].sourceStart)) {
            EXPECT_TRUE(std::isnan(got[i].sourceStart));
        } else {
            // The tolerance absorbs floating-point noise only. One tick of 1/600 s is about
            // 0.00167 s, so a boundary that is off by a single tick still fails.
            EXPECT_NEAR(got[i].sourceStart, expected[i].sourceStart, 1e-9);
            EXPECT_NEAR(got[i].sourceEnd, expected[i].sourceEnd, 1e-9);
        }
        EXPECT_NEAR(got[i].targetStart, expected[i].targetStart, 1e-9);
        EXPECT_NEAR(got[i].targetEnd, expected[i].targetEnd, 1e-9);
    }
}

// The movies are written once for the whole suite, while media() opens them anew for each call.
// Tests change the ranges in their own SessionMedia and leave the files alone, so no test depends
// on another's changes.
class CompositionBuilderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        const std::string root = s_dir->path().toStdString();
        using norvale::testing::TestTrack;
        ASSERT_TRUE(norvale::testing::writeTestMovie(root + "/screen.mov", {TestTrack{}}, 4.0));
        ASSERT_TRUE(norvale::testing::writeTestMovie(root + "/camera.mov", {TestTrack{}}, 4.0, 160, 120));
        // The two sound tracks are told apart by position: media() takes the first as the
        // microphone and the second as the system audio, so their order here matters.
        ASSERT_TRUE(norvale::testing::writeTestMovie(root + "/audio.mov",
                                            {TestTrack{platform::MediaType::audio}, TestTrack{platform::MediaType::audio, 2}}, 4.0));
    }
    static void TearDownTestSuite() {
        // Deleting the QTemporaryDir also removes the directory with the movies in it.
        delete s_dir;
        s_dir = nullptr;
    }

    // A session of the three movies; every track spans 0 … 4 s.
    static SessionMedia media() {
        const std::string root = s_dir->path().toStdString();
        SessionMedia m;
        m.screen = *platform::Asset::open(root + "/screen.mov");
        m.camera = *platform::Asset::open(root + "/camera.mov");
        m.audio = *platform::Asset::open(root + "/audio.mov");
        m.screenTrack = m.screen->tracks().front();
        m.cameraTrack = m.camera->tracks().front();
        const auto sound = m.audio->tracks(platform::MediaType::audio);
        m.microphoneTrack = sound.at(0);
        m.systemAudioTrack = sound.at(1);
        // The ranges are set by hand so that the rows can count on exactly 0 … 4 s, whatever range
        // the written files report. The rows then shift these same fields to make a track late or
        // short.
        for (platform::AssetTrack* t : {&m.screenTrack, &*m.cameraTrack, &*m.microphoneTrack, &*m.systemAudioTrack}) {
            t->start = MediaTime::zero();
            t->duration = MediaTime(4, 1);
        }
        m.contentSize = {320, 240};
        // This matches the 4 s that the tests give their EditDecisionList. The two are set
        // separately and have to be changed together.
        m.duration = MediaTime(4, 1);
        return m;
    }

    static inline QTemporaryDir* s_dir = nullptr;
};

}  // namespace

// Each row changes a fresh session and a fresh 4 s edit list, builds the composition and compares
// the segments of its video tracks. The screen must fill the edited timeline to its end, holding a
// frame where it has no media; the camera may start with an empty stretch, end early or be
// dropped.
TEST_F(CompositionBuilderTest, LaysTracksOnTheEditedTimeline) {
    struct Case {
        const char* name;
        std::function<void(SessionMedia&, EditDecisionList&)> arrange;
        std::vector<Seg> screen;
        std::optional<std::vector<Seg>> camera;   // none: no camera track kept
        size_t audioTracks;
        double duration;
    };
    const Case cases[] = {
        {"untouched", [](SessionMedia&, EditDecisionList&) {}, {{0, 4, 0, 4}}, {{{0, 4, 0, 4}}}, 2, 4},
        {"a cut joins what is left",
         [](SessionMedia&, EditDecisionList& e) { e.cuts = {range(1, 2)}; },
         {{0, 1, 0, 1}, {2, 4, 1, 3}},
         {{{0, 1, 0, 1}, {2, 4, 1, 3}}},
         2,
         3},
        {"3 s at speed 2 take 1.5 s",
         [](SessionMedia&, EditDecisionList& e) { e.setSpeed(2, range(1, 4)); },
         {{0, 1, 0, 1}, {1, 4, 1, 2.5}},
         {{{0, 1, 0, 1}, {1, 4, 1, 2.5}}},
         2,
         2.5},
        {"1.004 plays at normal speed",
         [](SessionMedia&, EditDecisionList& e) { e.speeds = {SpeedRange{range(1, 4), 1.004}}; },
         {{0, 1, 0, 1}, {1, 4, 1, 4}},
         {{{0, 1, 0, 1}, {1, 4, 1, 4}}},
         2,
         4},
        {"0.999 plays at normal speed",
         [](SessionMedia&, EditDecisionList& e) { e.speeds = {SpeedRange{range(1, 4), 0.999}}; },
         {{0, 1, 0, 1}, {1, 4, 1, 4}},
         {{{0, 1, 0, 1}, {1, 4, 1, 4}}},
         2,
         4},
        {"1.01 is scaled",
         [](SessionMedia&, EditDecisionList& e) { e.speeds = {SpeedRange{range(0, 4), 1.01}}; },
         {{0, 4, 0, 400.0 / 101}},
         {{{0, 4, 0, 400.0 / 101}}},
         2,
         400.0 / 101},
        {"a camera starting 0.5 s late begins with an empty stretch; one ending early just ends",
         [](SessionMedia& m, EditDecisionList&) {
             // The camera covers 0.5 … 3 s. The missing start becomes an empty segment, because
             // later pieces need the right offset, but nothing is added after 3 s although the
             // composition runs to 4 s.
             m.cameraTrack->start = MediaTime(1, 2);
             m.cameraTrack->duration = MediaTime(5, 2);
         },
         {{0, 4, 0, 4}},
         {{{NAN, NAN, 0, 0.5}, {0.5, 3, 0.5, 3}}},
         2,
         4},
        {"a late camera after a cut lines up with the edited timeline",
         [](SessionMedia& m, EditDecisionList& e) {
             // The camera covers 2.5 … 4 s, and the cut takes one second out before it, so it
             // starts at 2.5 − 1 = 1.5 s edited. The kept stretches 0 … 1 and 2 … 2.5 s without a
             // camera merge into one empty segment.
             m.cameraTrack->start = MediaTime(5, 2);
             m.cameraTrack->duration = MediaTime(3, 2);
             e.cuts = {range(1, 2)};
         },
         {{0, 1, 0, 1}, {2, 4, 1, 3}},
         {{{NAN, NAN, 0, 1.5}, {2.5, 4, 1.5, 3}}},
         2,
         3},
        {"a screen starting 0.3 s late holds its first frame from zero; one ending early holds its last to the end",
         [](SessionMedia& m, EditDecisionList&) {
             // The screen covers 0.3 … 3.8 s. Its first 1/600 s is stretched over the 0.3 s before
             // it and its last 1/600 s over the 0.2 s after it.
             m.screenTrack.start = MediaTime(3, 10);
             m.screenTrack.duration = MediaTime(35, 10);
         },
         {{0.3, 0.3 + kHeld, 0, 0.3}, {0.3, 3.8, 0.3, 3.8}, {3.8 - kHeld, 3.8, 3.8, 4}},
         {{{0, 4, 0, 4}}},
         2,
         4},
        {"a late screen at speed 2 holds its first frame over the faster stretch",
         [](SessionMedia& m, EditDecisionList& e) {
             // The missing first second takes 1 / 2 = 0.5 s at speed 2, so the held frame fills 0
             // … 0.5 s edited. The 3 s of real media take 1.5 s more and end at 2 s.
             m.screenTrack.start = MediaTime(1, 1);
             m.screenTrack.duration = MediaTime(3, 1);
             e.setSpeed(2, range(0, 4));
         },
         {{1, 1 + kHeld, 0, 0.5}, {1, 4, 0.5, 2}},
         {{{0, 4, 0, 2}}},
         2,
         2},
        {"pieces wholly before and after the screen show its first and last frames",
         [](SessionMedia& m, EditDecisionList& e) {
             // The screen covers 1.5 … 2.5 s and the kept pieces are 0 … 1, 2 … 2.25 and 3 … 4 s.
             // Only the middle piece overlaps it; the first is filled wholly by the first frame
             // and the third wholly by the last.
             m.screenTrack.start = MediaTime(3, 2);
             m.screenTrack.duration = MediaTime(1, 1);
             e.cuts = {range(1, 2), range(2.25, 3)};
         },
         {{1.5, 1.5 + kHeld, 0, 1}, {2, 2.25, 1, 1.25}, {2.5 - kHeld, 2.5, 1.25, 2.25}},
         {{{0, 1, 0, 1}, {2, 2.25, 1, 1.25}, {3, 4, 1.25, 2.25}}},
         2,
         2.25},
        {"no camera", [](SessionMedia& m, EditDecisionList&) { m.cameraTrack.reset(); }, {{0, 4, 0, 4}}, std::nullopt, 2, 4},
        {"a camera wholly cut away is removed",
         [](SessionMedia& m, EditDecisionList& e) {
             // The camera's whole range 3 … 4 s is cut, so the track is dropped and not kept
             // empty. The instructions must then ask for the screen alone.
             m.cameraTrack->start = MediaTime(3, 1);
             m.cameraTrack->duration = MediaTime(1, 1);
             e.cuts = {range(3, 4)};
         },
         {{0, 3, 0, 3}},
         std::nullopt,
         2,
         3},
        {"sound wholly outside the kept ranges is removed",
         [](SessionMedia& m, EditDecisionList& e) {
             // Only the system audio is moved into the cut. The microphone still spans 0 … 4 s, so
             // one sound track stays.
             m.systemAudioTrack->start = MediaTime(3, 1);
             m.systemAudioTrack->duration = MediaTime(1, 1);
             e.cuts = {range(3, 4)};
         },
         {{0, 3, 0, 3}},
         {{{0, 3, 0, 3}}},
         1,
         3},
        {"no sound left: no audio mix",
         [](SessionMedia& m, EditDecisionList&) {
             m.microphoneTrack.reset();
             m.systemAudioTrack.reset();
         },
         {{0, 4, 0, 4}},
         {{{0, 4, 0, 4}}},
         0,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionMedia m = media();
        EditDecisionList edits(MediaTime(4, 1));
        c.arrange(m, edits);
        const auto built = buildComposition(m, edits, {.frameRate = 30, .mode = CompositionMode::exportMovie, .renderSize = {320, 240}});
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a successful build.
        ASSERT_TRUE(built) << description(built.error()).toStdString();
        EXPECT_NEAR(built->duration.seconds(), c.duration, 1e-9);
        ASSERT_GE(built->videoTracks.size(), 1u);
        const auto* screen = built->composition->track(built->videoTracks[0]);
        ASSERT_TRUE(screen);
        expectSegments(*screen, c.screen);
        // The screen comes first in videoTracks and the camera, if kept, second. The count is
        // asserted because the next line indexes the second entry.
        ASSERT_EQ(built->videoTracks.size(), c.camera ? 2u : 1u);
        if (c.camera) expectSegments(*built->composition->track(built->videoTracks[1]), *c.camera);
        EXPECT_EQ(built->context->cameraTrackID.has_value(), c.camera.has_value());
        for (const auto& instruction : built->videoComposition.instructions)
            EXPECT_EQ(instruction->requiredSourceTrackIDs.size(), c.camera ? 2u : 1u);
        // The list of sound tracks, the tracks really in the composition and the mix must agree,
        // so a dropped track may not linger in one of them.
        EXPECT_EQ(built->audioTracks.size(), c.audioTracks);
        EXPECT_EQ(built->composition->tracks(platform::MediaType::audio).size(), c.audioTracks);
        EXPECT_EQ(built->audioMix.has_value(), c.audioTracks > 0);
        if (built->audioMix) {
            EXPECT_EQ(built->audioMix->inputParameters.size(), c.audioTracks);
        }
    }
}

// The cut covers the full 4 s, so no piece is left to play and the build returns an error in place
// of an empty composition. The message is compared word for word, so a new wording has to be
// changed here too.
TEST_F(CompositionBuilderTest, NothingKeptFailsBeforeAnyTrack) {
    EditDecisionList edits(MediaTime(4, 1));
    edits.cuts = {range(0, 4)};
    const auto built = buildComposition(media(), edits, {});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), RenderError::nothingKept());
    EXPECT_EQ(description(built.error()),
              QStringLiteral("Everything has been cut. Restore part of the recording to play or export it."));
}

// The two speed ranges split the 4 s into four pieces: 0 … 1 at 1, 1 … 2 at 1.004, 2 … 3 at 2 and
// 3 … 4 at 1. Instruction i must match playback piece i.
TEST_F(CompositionBuilderTest, InstructionsCarryPiecesSpeedsAndTheBadge) {
    EditDecisionList edits(MediaTime(4, 1));
    edits.speeds = {SpeedRange{range(1, 2), 1.004}, SpeedRange{range(2, 3), 2}};
    SessionMedia m = media();
    // Both tracks get a gap, yet only the camera's may reach the context's cameraGaps, which is
    // why one entry is expected below.
    m.manifest.gaps = {{"camera", 1.0, 1.5, "camera interrupted"}, {"screen", 2.0, 2.5, "no screen frames"}};
    for (bool indicator : {true, false}) {
        SCOPED_TRACE(indicator);
        edits.showsSpeedIndicator = indicator;
        const auto built = buildComposition(m, edits, {.frameRate = 30, .mode = CompositionMode::preview, .renderSize = {320, 240}});
        ASSERT_TRUE(built);
        const auto& instructions = built->videoComposition.instructions;
        ASSERT_EQ(instructions.size(), 4u);
        // The stored 1.004 is carried unrounded, although that piece plays at normal speed.
        const double rates[] = {1, 1.004, 2, 1};
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            // A cast to a reference throws std::bad_cast if the instruction is of another type, so
            // there is no null result to check.
            const auto& b = dynamic_cast<const BubbleInstruction&>(*instructions[i]);
            EXPECT_EQ(b.rate, rates[i]);
            EXPECT_EQ(b.timeRange, edits.playbackPieces()[i].edited);
            EXPECT_EQ(b.sourceStart, edits.playbackPieces()[i].source.start);
            // A stored 1.004 shows no "1×" badge: only rates off 100 hundredths do.
            EXPECT_EQ(b.showsSpeed, indicator && i == 2);
            EXPECT_EQ(b.context, built->context);
        }
        EXPECT_EQ(built->context->quality, RenderQuality::fast);
        ASSERT_EQ(built->context->cameraGaps.size(), 1u);
        EXPECT_FALSE(built->context->cameraTrackIDAt(1.2));
        EXPECT_TRUE(built->context->cameraTrackIDAt(1.0));   // the gap begins one camera frame late
        // The end of the gap is exclusive: at 1.5 s the camera is back.
        EXPECT_TRUE(built->context->cameraTrackIDAt(1.5));
    }
}

// Sides are rounded to whole pixels, then taken down to an even number, with 2 as the least. So
// 1280.5 goes to 1281 and then 1280, while 719.5 goes to 720 and stays. Without the first rounding
// 719.5 would end at 718.
TEST_F(CompositionBuilderTest, RenderSizeAndFrameDurationAreRounded) {
    struct Case {
        const char* name;
        platform::Size requested;
        int64_t frameRate;
        platform::Size size;
        MediaTime frameDuration;
    };
    const Case cases[] = {
        {"odd and fractional sides become even", {1281, 721.4}, 30, {1280, 720}, MediaTime(1, 30)},
        {"halves round away from zero first", {1280.5, 719.5}, 60, {1280, 720}, MediaTime(1, 60)},
        {"a tiny size becomes 2 × 2", {1, 1}, 25, {2, 2}, MediaTime(1, 25)},
        {"a side that is not a number becomes 2", {NAN, 240}, 1, {2, 240}, MediaTime(1, 1)},
        {"a frame rate of 0 gives one frame a second", {320, 240}, 0, {320, 240}, MediaTime(1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto built = buildComposition(media(), EditDecisionList(MediaTime(4, 1)),
                                            {.frameRate = c.frameRate, .mode = CompositionMode::stillFrame, .renderSize = c.requested});
        ASSERT_TRUE(built);
        EXPECT_EQ(built->videoComposition.renderSize, c.size);
        // Comparing with == would also accept an equal duration in another timescale, as the
        // mapping test below relies on, so the stricter isIdenticalTo is used here.
        EXPECT_TRUE(built->videoComposition.frameDuration.isIdenticalTo(c.frameDuration));
        EXPECT_EQ(built->videoComposition.makeCompositor()->pixelFormat(), platform::PixelFormat::bgra);
    }
}

// The rate is first rounded to whole hundredths, and the length is then multiplied by 100 and
// divided by them. For 1.01 that is 303 × 100 / 101 = 300 s exactly, while 0.999 and 1.004 both
// round to 100 and change nothing. A rate of 0 has no quotient, so the length comes back as it
// was.
TEST(SpeedMappingTest, LengthsMapThroughTheRateInHundredths) {
    struct Case {
        const char* name;
        MediaTime length;
        double rate;
        MediaTime mapped;
    };
    const Case cases[] = {
        {"normal speed keeps the length", MediaTime(3, 1), 1, MediaTime(3, 1)},
        {"0.999 is 100 hundredths", MediaTime(3, 1), 0.999, MediaTime(3, 1)},
        {"1.004 is 100 hundredths", MediaTime(3, 1), 1.004, MediaTime(3, 1)},
        {"1.01 is 101 hundredths", MediaTime(303, 1), 1.01, MediaTime(300, 1)},
        {"timescale 44100 is divided as it is", MediaTime(44100, 44100), 2, MediaTime(22050, 44100)},
        {"timescale 30 goes to 600 first", MediaTime(1, 30), 3, MediaTime(1, 90)},
        {"a rate of 0 leaves the length alone", MediaTime(3, 1), 0, MediaTime(3, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaTime got = SpeedMapping::mappedLength(c.length, c.rate);
        // Equality goes by value across timescales: 1/30 s becomes 20/600, and a third of it,
        // 20/1800, equals the expected 1/90.
        EXPECT_EQ(got, c.mapped) << got.debugDescription();
    }
    // Short timescales are widened to 600ths before the division, long ones kept as they are;
    // the division itself stays exact, as the edited timeline's does.
    EXPECT_EQ(SpeedMapping::mappedLength(MediaTime(1, 30), 3).timescale % 600, 0);
    // At 600ths, 2/44100 s would be a small fraction of one tick and would be lost, so a long
    // timescale has to stay. Halving gives 1/44100.
    EXPECT_EQ(SpeedMapping::mappedLength(MediaTime(2, 44100), 2).timescale, 44100);
}
