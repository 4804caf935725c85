/*
 * Checks the recorded bubble track: the JSON form of its records, how records are assembled into a
 * style and time-ordered keyframes, and what can then be read at a given time. State and opacity
 * are separate questions, since position and size come from the keyframes around a time, while
 * opacity comes from fades derived from changes of visibility. The last test covers snapshots,
 * which carry a placement from one area to another with a different shape.
 */
#include "session/BubbleSnapshot.h"
#include "session/BubbleTrack.h"

#include "platform/core/Json.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace norvale;
using platform::Json;
using platform::Point;

namespace {

// The argument order differs from the keyframe's own field order: visible comes before size here,
// so tests about visibility can leave the size out.
BubbleKeyframe key(double t, double x, bool visible = true, double size = 0.24) {
    return BubbleKeyframe{t, {x, 0.5}, size, visible, BubbleFraming{}};
}
BubbleTrackRecord rec(const BubbleKeyframe& k) { return BubbleTrackRecord::keyframe(k); }

}  // namespace

TEST(BubbleTrackTest, RecordLinesHaveTheirFileForm) {
    const std::string styleLine =
        R"({"center":[0.09,0.84],"cornerRadius":0.22,"framing":{"center":[0.5,0.5],"zoom":1},"mirror":true,"shadow":{"blur":0.06,"enabled":true,"opacity":0.35,"yOffset":0.02},"size":0.24,"type":"style","visible":true})";
    const std::string keyLine =
        R"({"center":[0.5,0.5],"framing":{"center":[0.5,0.5],"zoom":1.5},"size":0.3,"t":12.25,"type":"keyframe","visible":true})";
    // A record's type member stands among the other members in alphabetical order, so a reader
    // must look it up by name and not expect it first.
    EXPECT_EQ(*platform::encodeJsonLine(BubbleTrackRecord::style(BubbleStyle{}).toJson()), styleLine);
    const BubbleKeyframe k{12.25, {0.5, 0.5}, 0.3, true, BubbleFraming{1.5, {0.5, 0.5}}};
    EXPECT_EQ(*platform::encodeJsonLine(BubbleTrackRecord::keyframe(k).toJson()), keyLine);
    EXPECT_EQ(*BubbleTrackRecord::fromJson(Json::parse(keyLine)), BubbleTrackRecord::keyframe(k));
    EXPECT_EQ(*BubbleTrackRecord::fromJson(Json::parse(styleLine)), BubbleTrackRecord::style(BubbleStyle{}));

    struct Case { const char* name; const char* line; bool decodes; };
    // The type text must match exactly. Framing is the one member whose absence a keyframe accepts
    // here; in the rows that fail, a required member is missing or the type is not recognised.
    const Case cases[] = {
        {"keyframe without framing: default framing", R"({"type":"keyframe","t":1,"center":[0,0],"size":0.2,"visible":false})", true},
        {"keyframe without t", R"({"type":"keyframe","center":[0,0],"size":0.2,"visible":false})", false},
        {"type in another case", R"({"type":"Keyframe","t":1,"center":[0,0],"size":0.2,"visible":false})", false},
        {"no type", R"({"t":1,"center":[0,0],"size":0.2,"visible":false})", false},
        {"style without visible", R"({"type":"style","center":[0,0],"size":0.2,"cornerRadius":0.2,"mirror":true,"shadow":{"blur":0,"enabled":true,"opacity":0,"yOffset":0}})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = BubbleTrackRecord::fromJson(Json::parse(c.line));
        EXPECT_EQ(decoded.hasValue(), c.decodes);
        // The row that decodes is a keyframe, so its keyframe content can be read directly.
        if (decoded) { EXPECT_EQ(decoded->keyframeIf()->framing, BubbleFraming{}); }
    }
}

TEST(BubbleTrackTest, BuildsFromRecordsInTimeOrder) {
    BubbleStyle first;
    first.center = {0.3, 0.3};
    BubbleStyle second;
    second.center = {0.9, 0.9};
    // The records are deliberately out of order, with a keyframe before the first style and two
    // keyframes at time 2.
    const BubbleTrack track = BubbleTrack::fromRecords(
        {rec(key(3, 0.3)), BubbleTrackRecord::style(first), rec(key(1, 0.1)), BubbleTrackRecord::style(second),
         rec(key(2, 0.2)), rec(key(2, 0.25))});
    EXPECT_EQ(track.style, first) << "the first style record wins";
    std::vector<double> xs;
    for (const auto& k : track.keyframes) xs.push_back(k.center.x);
    EXPECT_EQ(xs, (std::vector<double>{0.1, 0.2, 0.25, 0.3})) << "sorted, equal times in file order";
    // File order among equal times matters for this result: a sort that swapped the two keyframes
    // would give 0.2.
    EXPECT_EQ(track.state(2).center.x, 0.25) << "the later of two keyframes at one time";
    EXPECT_FALSE(track.edits);

    const BubbleTrack keyframesOnly = BubbleTrack::fromRecords({rec(key(1, 0.1))});
    // Without a style record the track falls back to the default style.
    EXPECT_EQ(keyframesOnly.style, BubbleStyle{});
    EXPECT_EQ(BubbleTrack::fromRecords({}), BubbleTrack{});
}

TEST(BubbleTrackTest, FadesFollowVisibilityChanges) {
    struct Row { double t; double opacity; };
    struct Case {
        const char* name;
        bool styleVisible;
        std::vector<BubbleKeyframe> keyframes;
        std::vector<BubbleTrack::Fade> fades;
        std::vector<Row> rows;
    };
    // A fade takes 0.15 s for the full range. Hidden at 2 and shown again at 2.05, the bubble has
    // dropped to 1 - 0.05 / 0.15 = 2/3, and the new fade starts from there instead of jumping. It
    // rises at the same rate, so it passes 5/6 at 2.075 and is back at 1 by 2.1. A keyframe that
    // repeats the current visibility starts no fade, as in the last row, where the first keyframe
    // confirms the hidden style. For a NaN time the style's visibility decides.
    const Case cases[] = {
        {"hidden then shown again quickly", true, {key(2, 0.5, false), key(2.05, 0.5, true)},
         {{2, 1, 0}, {2.05, 1 - 0.05 / 0.15, 1}},
         {{1.9, 1}, {2, 1}, {2.05, 2.0 / 3}, {2.1, 1}, {2.075, 5.0 / 6}, {NAN, 1}}},
        {"hidden style, no keyframes", false, {}, {}, {{0, 0}, {100, 0}}},
        {"hidden style, then shown", false, {key(1, 0.5, false), key(3, 0.5, true)}, {{3, 0, 1}},
         {{2, 0}, {3.075, 0.5}, {4, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BubbleTrackRecord> records;
        BubbleStyle style;
        style.visible = c.styleVisible;
        records.push_back(BubbleTrackRecord::style(style));
        for (const auto& k : c.keyframes) records.push_back(rec(k));
        const BubbleTrack track = BubbleTrack::fromRecords(records);
        // The counts must agree before the loop reads both lists by index.
        ASSERT_EQ(track.fades.size(), c.fades.size());
        for (size_t i = 0; i < c.fades.size(); ++i) {
            EXPECT_EQ(track.fades[i].start, c.fades[i].start);
            EXPECT_NEAR(track.fades[i].from, c.fades[i].from, 1e-12);
            EXPECT_EQ(track.fades[i].to, c.fades[i].to);
        }
        for (const Row& r : c.rows) {
            SCOPED_TRACE(r.t);
            EXPECT_NEAR(track.opacity(r.t), r.opacity, 1e-9);
        }
    }
}

TEST(BubbleTrackTest, StateInterpolatesOnlyBetweenCloseKeyframes) {
    BubbleStyle style;
    style.center = {0.05, 0.05};
    style.size = 0.2;
    const BubbleTrack track = BubbleTrack::fromRecords(
        {BubbleTrackRecord::style(style), rec(key(1, 0.1, true, 0.2)), rec(key(1.033, 0.2, true, 0.3)),
         rec(key(2, 0.5, true, 0.4)), rec(key(2.06, 0.9, true, 0.4))});
    struct Row { const char* name; double t; double x; double size; };
    // Keyframes 0.033 s apart are joined linearly: halfway, at 1.0165, x is 0.15 and the size
    // 0.25, without the easing used for edited moves. From 2 to 2.06 the gap is already too long,
    // so the old state holds until the new keyframe is reached. Before the first keyframe, and for
    // NaN, the style supplies the state.
    const Row rows[] = {
        {"before the first keyframe: the style", 0.5, 0.05, 0.2},
        {"not a number: the style", NAN, 0.05, 0.2},
        {"on a keyframe", 1, 0.1, 0.2},
        {"0.033 s apart: linear", 1.0165, 0.15, 0.25},
        {"held until the next keyframe", 1.5, 0.2, 0.3},
        {"0.06 s apart: a step", 2.03, 0.5, 0.4},
        {"at the step", 2.06, 0.9, 0.4},
        {"after the last", 50, 0.9, 0.4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const BubbleState s = track.state(r.t);
        EXPECT_NEAR(s.center.x, r.x, 1e-9);
        EXPECT_NEAR(s.size, r.size, 1e-9);
    }
}

TEST(BubbleTrackTest, SnapshotsConvertBetweenAreas) {
    struct Case { const char* name; Point center; double size; platform::Size from, to; Point expectedCenter; double expectedSize; };
    // The old area is scaled to fit inside the new one and centred there. From 1000 × 700 into 300
    // × 900 the scale is 0.3, so a bubble of 210 points becomes 63, which is 0.21 of the new
    // shorter side. A 1000-point square in 2000 × 1000 leaves 500 points on either side, so its
    // left edge lands at x = 0.25. An empty area gives no scale, and the snapshot stays as it was.
    const Case cases[] = {
        {"centre stays centred", {0.5, 0.5}, 0.3, {1000, 700}, {300, 900}, {0.5, 0.5}, 0.3 * 700 * 0.3 / 300},
        {"square into wide: pillarboxed", {0, 0}, 0.3, {1000, 1000}, {2000, 1000}, {0.25, 0}, 0.3},
        {"same size: unchanged", {0.1, 0.2}, 0.3, {800, 600}, {800, 600}, {0.1, 0.2}, 0.3},
        {"empty area: unchanged", {0.1, 0.2}, 0.3, {0, 600}, {800, 600}, {0.1, 0.2}, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BubbleSnapshot s{c.center, c.size, false, BubbleFraming{2, {0.4, 0.4}}};
        const BubbleSnapshot out = s.converted(c.from, c.to);
        EXPECT_NEAR(out.center.x, c.expectedCenter.x, 1e-12);
        EXPECT_NEAR(out.center.y, c.expectedCenter.y, 1e-12);
        EXPECT_NEAR(out.size, c.expectedSize, 1e-12);
        // Visibility and framing do not depend on the area and pass through unchanged.
        EXPECT_EQ(out.visible, false);
        EXPECT_EQ(out.framing, s.framing);
    }
}
