/*
 * Checks the keyframe list that moves, resizes and reframes a bubble over time: how it is read
 * from JSON, evaluated between keyframes, edited, and built from a recorded track. Small helpers
 * supply the placements, JSON keyframes and recorded tracks, and expectInvariants states what a
 * list must satisfy: it is not empty, starts at 0, keeps a minimum spacing and holds no redundant
 * keyframe. The last test ties these together: it converts random recordings, applies random
 * moves, removals and placement changes, and checks the list after each step.
 */
#include "session/BubbleEdits.h"
#include "session/BubbleTrack.h"

#include "platform/core/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace norvale;
using platform::Json;

namespace {

// Smallest gap between neighbouring keyframes, in seconds. It is about 0.0167, so a keyframe at
// 0.01 is too close to one at 0, while one at 0.02 is far enough away. The value is written out
// here, so a change of the spacing in the tested code has to be repeated in this constant.
constexpr double kSpacing = 1.0 / 60;

BubblePlacement place(double x, double y, double size, double zoom = 1) {
    return BubblePlacement{{x, y}, size, BubbleFraming{zoom, {0.5, 0.5}}};
}
// A, B and C differ from one another in centre, size and zoom. A change propagated from one of
// them therefore cannot reach another through a shared value; tests that want a shared value build
// an extra placement.
const BubblePlacement A = place(0.2, 0.2, 0.2);
const BubblePlacement B = place(0.5, 0.5, 0.3, 2);
const BubblePlacement C = place(0.8, 0.7, 0.25, 1.5);

BubbleEdits edits(std::vector<BubbleEdits::Keyframe> keyframes) { return BubbleEdits{std::move(keyframes)}; }

std::vector<double> times(const BubbleEdits& e) {
    std::vector<double> out;
    for (const auto& k : e.keyframes) out.push_back(k.t);
    return out;
}

// An empty list ends this helper before front() is read. The ASSERT returns from the helper alone,
// so the calling test continues after it.
void expectInvariants(const BubbleEdits& e) {
    ASSERT_FALSE(e.keyframes.empty());
    EXPECT_EQ(e.keyframes.front().t, 0);
    for (size_t i = 1; i < e.keyframes.size(); ++i) {
        // The 1e-9 slack absorbs rounding in sums and differences such as 1.02 - 1/60.
        EXPECT_GE(e.keyframes[i].t - e.keyframes[i - 1].t, kSpacing - 1e-9) << "keyframe " << i;
        // A keyframe that repeats its predecessor is still needed when the next one differs,
        // because it marks where the hold ends and the move begins. It is redundant when it comes
        // last or when the next one is equal too: in A, A, B the second A stays, in A, B, B the
        // last B does not.
        const bool redundant = e.keyframes[i].placement == e.keyframes[i - 1].placement &&
                               (i + 1 == e.keyframes.size() || e.keyframes[i].placement == e.keyframes[i + 1].placement);
        EXPECT_FALSE(redundant) << "keyframe " << i;
    }
}

Json keyJson(double t, const BubblePlacement& p) {
    return Json{{"t", t}, {"center", {p.center.x, p.center.y}}, {"size", p.size}, {"framing", p.framing.toJson()}};
}

// The default style comes first, so a converted track starts from the default placement unless a
// change at or before 0 replaces it. The keyframes are all visible, which keeps fades out of these
// tests.
BubbleTrack recordedTrack(const std::vector<std::pair<double, BubblePlacement>>& changes) {
    std::vector<BubbleTrackRecord> records{BubbleTrackRecord::style(BubbleStyle{})};
    for (const auto& [t, p] : changes) {
        records.push_back(BubbleTrackRecord::keyframe(BubbleKeyframe{t, p.center, p.size, true, p.framing}));
    }
    return BubbleTrack::fromRecords(records);
}

}  // namespace

TEST(BubbleEditsTest, ReadsNormalisedKeyframes) {
    const std::string example =
        R"({"keyframes":[{"center":[0.09,0.84],"framing":{"center":[0.5,0.5],"zoom":1},"size":0.24,"t":0},{"center":[0.09,0.84],"framing":{"center":[0.5,0.5],"zoom":1},"size":0.24,"t":4.2},{"center":[0.8,0.2],"framing":{"center":[0.5,0.5],"zoom":1},"size":0.3,"t":4.75}]})";
    auto read = BubbleEdits::fromJson(Json::parse(example));
    ASSERT_TRUE(read);
    EXPECT_EQ(times(*read), (std::vector<double>{0, 4.2, 4.75}));
    // Comparing text rather than values also fixes the member order and the number format. The
    // example survives unchanged because its second keyframe is a hold before a move.
    EXPECT_EQ(*platform::encodeJsonLine(read->toJson()), example);

    struct Case { const char* name; Json keyframes; std::vector<double> times; std::vector<BubblePlacement> placements; };
    // In the first row the spacing is measured from the last keyframe that was kept: 0.01 falls to
    // the one at 0, and 0.02 then stays although it is just 0.01 after the dropped one. Sorting
    // has to come first, since the input starts with the keyframe at 1.
    const Case cases[] = {
        {"sorted, first at 0, too close dropped",
         Json::array({keyJson(1, C), keyJson(0, B), keyJson(0.01, C), keyJson(0.02, A)}), {0, 0.02, 1}, {B, A, C}},
        {"one keyframe at 5 moves to 0", Json::array({keyJson(5, C)}), {0}, {C}},
        {"equal placements reduce to the first", Json::array({keyJson(0, A), keyJson(1, A), keyJson(2, A)}), {0}, {A}},
        {"hold before a move kept", Json::array({keyJson(0, A), keyJson(1, A), keyJson(2, B)}), {0, 1, 2}, {A, A, B}},
        {"repeat after a move dropped", Json::array({keyJson(0, A), keyJson(1, B), keyJson(2, B)}), {0, 1}, {A, B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = BubbleEdits::fromJson(Json{{"keyframes", c.keyframes}});
        ASSERT_TRUE(e);
        EXPECT_EQ(times(*e), c.times);
        std::vector<BubblePlacement> placements;
        for (const auto& k : e->keyframes) placements.push_back(k.placement);
        EXPECT_EQ(placements, c.placements);
    }

    // An empty list is an error rather than a default placement, because a list without a first
    // keyframe would have nothing to show at time 0.
    auto empty = BubbleEdits::fromJson(Json{{"keyframes", Json::array()}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().debugDescription, "No keyframes");
    EXPECT_EQ(empty.error().kind, platform::DecodingError::Kind::dataCorrupted);
    // Framing is mandatory in these keyframes, unlike in a stored style or a recorded keyframe,
    // where a missing framing decodes to the default one.
    Json noFraming = keyJson(0, A);
    noFraming.erase("framing");
    EXPECT_FALSE(BubbleEdits::fromJson(Json{{"keyframes", Json::array({noFraming})}}));
    EXPECT_FALSE(BubbleEdits::fromJson(Json::object()));
}

TEST(BubbleEditsTest, PlacementEasesBetweenKeyframes) {
    // The first two placements are equal, so the bubble holds from 0 to 1 and does all its moving
    // from 1 to 2.
    const BubbleEdits e = edits({{0, place(0.2, 0.2, 0.2)}, {1, place(0.2, 0.2, 0.2)}, {2, place(0.6, 0.2, 0.4)}});
    struct Row { const char* name; double t; double x; double size; };
    // Halfway through, the size has covered (0.2828 - 0.2) / (0.4 - 0.2) = 0.414 of its range, so
    // the centre has covered 0.414 of its 0.4 path and stands at about 0.366, not at the linear
    // middle of 0.4.
    const Row rows[] = {
        {"before 0: the first", -1, 0.2, 0.2},
        {"not a number: the first", NAN, 0.2, 0.2},
        {"holding", 0.5, 0.2, 0.2},
        // smootherstep(0.5) = 0.5; the size grows geometrically and the centre keeps pace with it.
        {"halfway through the move", 1.5, 0.2 + 0.4 * (std::sqrt(2.0) - 1), 0.2 * std::sqrt(2.0)},
        {"at the target", 2, 0.6, 0.4},
        {"after the last", 9, 0.6, 0.4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const BubblePlacement p = e.placement(r.t);
        EXPECT_NEAR(p.center.x, r.x, 1e-12);
        EXPECT_NEAR(p.size, r.size, 1e-12);
    }
    // 6 · 0.25^5 - 15 · 0.25^4 + 10 · 0.25^3 = 0.103515625, which becomes the exponent of the size
    // ratio 2.
    EXPECT_NEAR(e.placement(1.25).size, 0.2 * std::pow(2.0, 0.103515625), 1e-12);   // smootherstep(0.25)
    // The pair from 0 to 1 gives no range because its placements are equal.
    EXPECT_EQ(e.transitionRanges(), (std::vector<std::pair<double, double>>{{1, 2}}));
    EXPECT_EQ(e.keyframeIndexAtOrBefore(1.5), 1u);
    EXPECT_EQ(e.keyframeIndexAtOrBefore(-0.1), std::nullopt);
    // Infinity is refused like any other time that is not finite, although it lies after the last
    // keyframe.
    EXPECT_EQ(e.keyframeIndexAtOrBefore(INFINITY), std::nullopt);
    // The distance limit is inclusive: 1.5 is exactly 0.5 from both 1 and 2, and a limit of 0.4
    // reaches neither.
    EXPECT_EQ(e.keyframeIndexNear(1.5, 0.5), 1u) << "equal distance: the earlier";
    EXPECT_EQ(e.keyframeIndexNear(1.9, 0.2), 2u);
    EXPECT_EQ(e.keyframeIndexNear(1.5, 0.4), std::nullopt);

    // Size 0.9 becomes 0.45: a 405-point bubble in 1600 × 900, kept 0.225 of the height from the top.
    const BubblePlacement clamped = place(NAN, 0.01, 0.9).clamped({1600, 900});
    // The NaN centre coordinate falls back to 0.5, while the finite one is pushed in just far
    // enough for the bubble to fit.
    EXPECT_EQ(clamped.size, 0.45);
    EXPECT_EQ(clamped.center, (platform::Point{0.5, 0.225}));
    EXPECT_EQ(place(0.01, 0.5, 0.3).clamped({1000, 0}).center, (platform::Point{0.01, 0.5})) << "no usable aspect";
}

TEST(BubbleEditsTest, MovesAndRemovesKeyframes) {
    // The rows below all move keyframes of this one list, so their order matters: the row that
    // pushes keyframe 1 down to 1/60 starts from about 1.0033, where the row before left it.
    BubbleEdits e = edits({{0, A}, {1, B}, {1.02, C}});
    struct Move { const char* name; size_t index; double to; std::optional<double> got; };
    // The wanted time is limited by the neighbours instead of being refused, so keyframes never
    // change order. With the next one at 1.02, a request for 5 ends at 1.02 - 1/60. An empty
    // result means that the request was rejected.
    const Move moves[] = {
        {"the first never moves", 0, 3, std::nullopt},
        {"out of range", 3, 3, std::nullopt},
        {"not finite", 1, NAN, std::nullopt},
        {"held before the next", 1, 5, 1.02 - kSpacing},
        {"held after the previous", 1, -3, kSpacing},
        {"last keyframe has no upper bound", 2, 40, 40},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.name);
        const auto got = e.moveKeyframe(m.index, m.to);
        ASSERT_EQ(got.has_value(), m.got.has_value());
        if (got) { EXPECT_DOUBLE_EQ(*got, *m.got); }
    }

    const BubblePlacement sameSize = place(0.8, 0.7, 0.3, 1.5);   // C with B's size
    struct Remove {
        const char* name;
        std::vector<BubbleEdits::Keyframe> before;
        size_t index;
        std::vector<BubbleEdits::Keyframe> after;
    };
    // Removing the start of a move takes its target along, and later keyframes that still hold the
    // target's values return to the values before it. This works per property: in the third row
    // the last keyframe shares just the size 0.3 with B, so its size becomes 0.2 while its centre
    // and framing stay. In the last row the hold at 1 goes too, because without its move it merely
    // repeats the first keyframe.
    const Remove removals[] = {
        {"deleting a hold deletes its move", {{0, A}, {1, A}, {2, B}}, 1, {{0, A}}},
        {"later keyframes holding the removed values follow",
         {{0, A}, {1, A}, {2, B}, {3, B}, {4, C}}, 1, {{0, A}, {3, A}, {4, C}}},
        {"a shared size follows too",
         {{0, A}, {1, A}, {2, B}, {3, B}, {4, sameSize}}, 1, {{0, A}, {3, A}, {4, place(0.8, 0.7, 0.2, 1.5)}}},
        {"the first is never removed", {{0, A}, {1, B}}, 0, {{0, A}, {1, B}}},
        {"out of range", {{0, A}, {1, B}}, 2, {{0, A}, {1, B}}},
        {"last target", {{0, A}, {1, A}, {2, B}}, 2, {{0, A}}},
    };
    for (const Remove& r : removals) {
        SCOPED_TRACE(r.name);
        BubbleEdits x = edits(r.before);
        x.removeKeyframe(r.index, {1920, 1080});
        EXPECT_EQ(x.keyframes, r.after);
    }
}

TEST(BubbleEditsTest, ConvertsRecordedBurstsIntoEasedMoves) {
    const BubblePlacement start = place(0.09, 0.84, 0.24);   // the default style
    const BubblePlacement target = place(0.5, 0.5, 0.24);
    const BubblePlacement bigger = place(0.5, 0.5, 0.3);

    std::vector<std::pair<double, BubblePlacement>> drag;
    // Ten samples 1/30 s apart run from 10.0 to 10.3, followed by a repeat of the target at the
    // end. They are close enough to count as one burst, so the intermediate positions must not
    // appear in the result.
    for (int k = 0; k <= 9; ++k) drag.emplace_back(10.0 + k / 30.0, start.interpolated(target, k / 9.0));
    drag.emplace_back(10.3, target);

    using K = BubbleEdits::Keyframe;
    struct Case {
        const char* name;
        std::vector<std::pair<double, BubblePlacement>> changes;
        platform::Size aspect;
        std::vector<K> keyframes;
    };
    // A burst becomes one move that arrives when the burst ends and starts earlier by a time that
    // depends on the travel. From start to target, 868.6 / 1080 / 0.24 + 1 is about 4.35, whose
    // log2 is 2.121, and the expected lead of 0.7243 s equals 0.3 + 0.2 · 2.121. In the row with
    // two changes the second move fills the whole 0.3 s gap, so no hold is inserted before it.
    // Where keyframes lie at -1 and 0, the one at 0 wins because it is later in time, not in the
    // list.
    const Case cases[] = {
        {"no recorded keyframes", {}, {1920, 1080}, {{0, start}}},
        {"a drag: hold before, target at its end", drag, {1920, 1080},
         {{0, start}, {9.575717363807264, start}, {10.3, target}}},
        {"two changes 0.3 s apart: two transitions", {{1.0, target}, {1.3, bigger}}, {1920, 1080},
         {{0, start}, {1.0 - 0.7242826361927373, start}, {1.0, target}, {1.3, bigger}}},
        {"a repeated placement after 0.3 s is ignored", {{1.0, target}, {1.3, target}}, {1920, 1080},
         {{0, start}, {1.0 - 0.7242826361927373, start}, {1.0, target}}},
        {"a change to the current placement is ignored", {{0.5, start}}, {1920, 1080}, {{0, start}}},
        {"keyframes at or before 0 only set the start", {{0, target}, {-1, bigger}}, {1920, 1080}, {{0, target}}},
        // With no usable width the travel counts in a 1 × 1080 area: log2(hypot(0.41, 367.2) / 1 / 0.24 + 1).
        {"content without width", {{2.0, target}}, {0, 1080},
         {{0, start}, {2.0 - 1.0, start}, {2.0, target}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BubbleEdits e = BubbleEdits::fromRecordedTrack(recordedTrack(c.changes), c.aspect);
        // The sizes must agree before the loop, which indexes both lists.
        ASSERT_EQ(e.keyframes.size(), c.keyframes.size());
        for (size_t i = 0; i < c.keyframes.size(); ++i) {
            EXPECT_NEAR(e.keyframes[i].t, c.keyframes[i].t, 1e-9);
            EXPECT_EQ(e.keyframes[i].placement, c.keyframes[i].placement);
        }
        expectInvariants(e);
    }
    // The recorded track's own edits do not matter.
    const BubbleTrack withEdits = recordedTrack(drag).withEdits(edits({{0, C}}));
    EXPECT_EQ(BubbleEdits::fromRecordedTrack(withEdits, {1920, 1080}).keyframes.front().placement, start);
}

TEST(BubbleEditsTest, RandomEditingKeepsTheInvariants) {
    // The fixed seed makes a failing sequence repeatable.
    std::mt19937 random(20261216);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> op(0, 2);
    // The fourth choice shares its size with A and its framing with B, so propagation also meets
    // keyframes that match the old placement in some properties and differ in others.
    const BubblePlacement choices[] = {A, B, C, place(0.3, 0.6, 0.2, 2)};
    std::uniform_int_distribution<int> pick(0, 3);
    const platform::Size aspect{1920, 1080};

    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::pair<double, BubblePlacement>> changes;
        double t = 0;
        for (int i = 0; i < 12; ++i) {
            // Steps between 0 and 0.6 s mix changes that fall into one burst with changes that
            // stand apart.
            t += unit(random) * 0.6;
            changes.emplace_back(t, choices[pick(random)]);
        }
        BubbleEdits e = BubbleEdits::fromRecordedTrack(recordedTrack(changes), aspect);
        expectInvariants(e);
        // Once a check has failed, further edits would only bury the first report. Later rounds
        // still convert their track but skip the edits, because the failure belongs to the whole
        // test.
        for (int step = 0; step < 30 && !testing::Test::HasFailure(); ++step) {
            // The index stays below the size because unit gives values under 1. It can be 0, which
            // covers the requests to move or remove the first keyframe.
            const size_t index = static_cast<size_t>(unit(random) * static_cast<double>(e.keyframes.size()));
            switch (op(random)) {
            case 0: e.moveKeyframe(index, unit(random) * 10); break;
            case 1: e.removeKeyframe(index, aspect); break;
            case 2: {   // the user changes the bubble at a keyframe
                // The old placement is copied before it is overwritten, since propagation looks
                // for later keyframes that still hold its values. Redundant keyframes are removed
                // last, because both the change and its propagation can make neighbours equal.
                const BubblePlacement old = e.keyframes[index].placement;
                const BubblePlacement next = choices[pick(random)].clamped(aspect);
                e.keyframes[index].placement = next;
                e.propagateChange(old, next, index + 1, aspect);
                e.removeRedundantKeyframes();
                break;
            }
            }
            expectInvariants(e);
        }
    }
}
