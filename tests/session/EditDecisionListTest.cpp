/*
 * Checks the edit list of a recording: its trim points, cuts, speed ranges and volume adjustments,
 * and the JSON it is stored as. Small helpers build ranges in seconds and JSON text, and flatten
 * the list's ranges into plain numbers for comparison. Decoding repairs values it can use but
 * fails on missing required keys and wrong types. Cuts and speeds are kept inside the trim range,
 * volumes inside the whole duration, so trimming reshapes the first two and leaves volumes alone.
 * Setters normalise what they store, but cuts are assigned directly and go through mergedRanges
 * first. The last test applies random edits and checks these rules on the outcome.
 */
#include "session/EditDecisionList.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

using namespace norvale;
using platform::Json;
using platform::MediaTime;
using platform::TimeRange;

namespace {

// Works in 600 ticks per second, so 12.5 s is 7500 ticks and the tenths and hundredths used below
// are whole ticks.
MediaTime sec(double s) { return MediaTime::fromSeconds(s, 600); }
// Takes an end, not a duration: span(2, 4) lasts 2 seconds. Ranges written with braces elsewhere
// take start and duration.
TimeRange span(double from, double to) { return TimeRange::fromStartEnd(sec(from), sec(to)); }

using Spans = std::vector<std::pair<double, double>>;
using Rated = std::vector<std::tuple<double, double, double>>;

Spans spansOf(const std::vector<TimeRange>& ranges) {
    Spans out;
    for (const auto& r : ranges) out.emplace_back(r.start.seconds(), r.end().seconds());
    return out;
}
Rated speedsOf(const EditDecisionList& list) {
    Rated out;
    for (const auto& s : list.speeds) out.emplace_back(s.range.start.seconds(), s.range.end().seconds(), s.rate);
    return out;
}
Rated volumesOf(const EditDecisionList& list) {
    Rated out;
    // The float gain widens to double here, so expected values need the f suffix when they aren't
    // exact in binary: 0.33f matches, 0.33 would not.
    for (const auto& v : list.volumes) out.emplace_back(v.range.start.seconds(), v.range.end().seconds(), v.gain);
    return out;
}

// Writes the numbers unchecked, which lets cases supply a zero or negative timescale.
std::string timeJson(int64_t value, int32_t timescale) {
    return R"({"value":)" + std::to_string(value) + R"(,"timescale":)" + std::to_string(timescale) + "}";
}
std::string rangeJson(double from, double to) {
    // Converts the end into the duration the record stores: from 8 to 12 gives start 4800 and
    // duration 2400 at timescale 600. Rounding keeps binary fractions from losing a tick.
    return R"({"start":)" + timeJson(std::llround(from * 600), 600) + R"(,"duration":)" +
           timeJson(std::llround((to - from) * 600), 600) + "}";
}
// An "edits.json" with duration 10 s and whole-file trim unless the caller says otherwise.
std::string file(const std::string& extra, const std::string& duration = timeJson(10, 1),
                 const std::string& trimIn = timeJson(0, 1), const std::string& trimOut = timeJson(10, 1),
                 const std::string& cuts = "[]") {
    // The extra text is placed straight after the suggested cuts, so it must begin with a comma or
    // be empty.
    return R"({"duration":)" + duration + R"(,"trimIn":)" + trimIn + R"(,"trimOut":)" + trimOut +
           R"(,"cuts":)" + cuts + R"(,"suggestedCuts":[])" + extra + "}";
}

}  // namespace

TEST(EditDecisionListTest, FreshListKeepsOnlyAUsableDuration) {
    struct Case { const char* name; MediaTime duration; double expected; };
    // A duration that is negative or not numeric is replaced by zero, so the list still has finite
    // trim points.
    const Case cases[] = {
        {"positive", sec(12.5), 12.5},
        {"negative", sec(-1), 0},
        {"invalid", MediaTime::invalid(), 0},
        {"infinite", MediaTime::positiveInfinity(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EditDecisionList list(c.duration);
        EXPECT_EQ(list.duration.seconds(), c.expected);
        EXPECT_EQ(list.trimIn, MediaTime::zero());
        EXPECT_EQ(list.trimOut, list.duration);
        EXPECT_TRUE(list.showsSpeedIndicator);
        EXPECT_TRUE(list.cuts.empty() && list.speeds.empty() && list.volumes.empty());
    }
}

TEST(EditDecisionListTest, DecodingRepairsWhatItCanUse) {
    struct Case {
        const char* name;
        std::string json;
        // Trim points keep at least 0.1 s between them. A trim-in of 12 in a 10 s file is pulled
        // back to 9.9. With trim-in 5 and trim-out 2, the trim-in stands and the trim-out moves to
        // 5.1. A file of 30/600, or 0.05 s, has no room for 0.1 s, so it is kept whole from 0 to
        // 0.05.
        double duration, trimIn, trimOut;
        // The cuts case uses a 20 s file trimmed at 10, so the cut from 8 to 12 ending at 10 shows
        // that the trim range is the limit, not the duration.
        Spans cuts;
        // Speeds apply in file order, later ones over earlier ones. The rate 1.234 is stored as
        // 1.23 over 0 to 4; then 1.004 rounds to 1, which means normal speed and clears 1 to 2,
        // leaving 0 to 1 and 2 to 4. The rate 7 is held at 5, 0.5 leaves no range, and 1.236
        // rounds to 1.24.
        Rated speeds;
        // Gains are held between 0 and 2, so 3 becomes 2 and -1 becomes 0. The range from 9 to 12
        // ends at the duration, 10, the one from 11 to 12 vanishes, and the result is ordered by
        // start although the file lists 9 first.
        Rated volumes;
    };
    // Deliberately untidy input: out of order, two cuts that touch at 2 and join, one that
    // overruns the trim range, and an empty one from 4 to 4 that is dropped.
    const std::string cuts = "[" + rangeJson(1, 2) + "," + rangeJson(8, 12) + "," + rangeJson(2, 3) + "," +
                             rangeJson(4, 4) + "]";
    // A negative or non-numeric duration becomes zero, which leaves no room for trims, cuts,
    // speeds or volumes. Null counts the same as an absent key for the optional entries.
    const Case cases[] = {
        {"optional keys absent", file(""), 10, 0, 10, {}, {}, {}},
        {"negative duration drops everything",
         file(R"(,"speeds":[{"range":)" + rangeJson(1, 2) + R"(,"rate":2}],"volumes":[{"range":)" + rangeJson(1, 2) +
                  R"(,"gain":0.5}])",
              timeJson(-5, 1), timeJson(3, 1), timeJson(8, 1), "[" + rangeJson(1, 2) + "]"),
         0, 0, 0, {}, {}, {}},
        {"non-numeric duration", file("", timeJson(5, 0)), 0, 0, 0, {}, {}, {}},
        {"trim in past the end", file("", timeJson(10, 1), timeJson(12, 1), timeJson(10, 1)), 10, 9.9, 10, {}, {}, {}},
        {"trim out before trim in", file("", timeJson(10, 1), timeJson(5, 1), timeJson(2, 1)), 10, 5, 5.1, {}, {}, {}},
        {"non-numeric trim points ignored", file("", timeJson(10, 1), timeJson(3, 0), timeJson(4, -1)), 10, 0, 10, {}, {}, {}},
        {"tiny duration", file("", timeJson(30, 600), timeJson(1, 100), timeJson(0, 1)), 0.05, 0, 0.05, {}, {}, {}},
        {"cuts merged sorted and clipped",
         file("", timeJson(20, 1), timeJson(0, 1), timeJson(10, 1), cuts), 20, 0, 10, {{1, 3}, {8, 10}}, {}, {}},
        {"speeds in file order with rounding and limits",
         file(R"(,"speeds":[{"range":)" + rangeJson(0, 4) + R"(,"rate":1.234},{"range":)" + rangeJson(1, 2) +
              R"(,"rate":1.004},{"range":)" + rangeJson(5, 6) + R"(,"rate":7},{"range":)" + rangeJson(6, 7) +
              R"(,"rate":0.5},{"range":)" + rangeJson(8, 9) + R"(,"rate":1.236}])"),
         10, 0, 10, {}, {{0, 1, 1.23}, {2, 4, 1.23}, {5, 6, 5}, {8, 9, 1.24}}, {}},
        {"volumes clipped to the duration",
         file(R"(,"volumes":[{"range":)" + rangeJson(9, 12) + R"(,"gain":3},{"range":)" + rangeJson(11, 12) +
              R"(,"gain":0.5},{"range":)" + rangeJson(1, 2) + R"(,"gain":-1}],"showsSpeedIndicator":false)"),
         10, 0, 10, {}, {}, {{1, 2, 0}, {9, 10, 2}}},
        {"null optionals", file(R"(,"speeds":null,"volumes":null,"showsSpeedIndicator":null)"), 10, 0, 10, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = EditDecisionList::decode(c.json);
        ASSERT_TRUE(list) << platform::logDescription(list.error());
        EXPECT_DOUBLE_EQ(list->duration.seconds(), c.duration);
        EXPECT_DOUBLE_EQ(list->trimIn.seconds(), c.trimIn);
        EXPECT_DOUBLE_EQ(list->trimOut.seconds(), c.trimOut);
        EXPECT_EQ(spansOf(list->cuts), c.cuts);
        EXPECT_EQ(speedsOf(*list), c.speeds);
        EXPECT_EQ(volumesOf(*list), c.volumes);
    }
    // The table has no column for the indicator, so a stored false is checked separately; a fresh
    // list starts with true.
    auto hidden = EditDecisionList::decode(file(R"(,"showsSpeedIndicator":false)"));
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->showsSpeedIndicator);
}

TEST(EditDecisionListTest, DecodingFailsOnMissingKeysWrongTypesAndUnknownReasons) {
    using Kind = platform::DecodingError::Kind;
    struct Case { const char* name; std::string json; Kind kind; };
    // Carries no comma at either end, so each case that uses it has to supply its own.
    const std::string trims = R"("trimIn":{"value":0,"timescale":1},"trimOut":{"value":10,"timescale":1})";
    // One bad element fails the whole file instead of being skipped, as the unknown reason shows.
    // A gain of 1e300 parses as a double but doesn't fit a float, so it is refused, whereas a gain
    // of 3 fits and is merely held at 2.
    const Case cases[] = {
        {"no duration", R"({"suggestedCuts":[],"cuts":[],)" + trims + "}", Kind::keyNotFound},
        {"no cuts", R"({"duration":{"value":10,"timescale":1},"suggestedCuts":[],)" + trims + "}", Kind::keyNotFound},
        {"no suggested cuts", R"({"duration":{"value":10,"timescale":1},"cuts":[],)" + trims + "}", Kind::keyNotFound},
        {"fractional value in a cut", file("", timeJson(10, 1), timeJson(0, 1), timeJson(10, 1),
                                           R"([{"start":{"value":1.5,"timescale":1},"duration":{"value":1,"timescale":1}}])"),
         Kind::dataCorrupted},
        {"speeds not an array", file(R"(,"speeds":{})"), Kind::typeMismatch},
        {"rate as text", file(R"(,"speeds":[{"range":)" + rangeJson(1, 2) + R"(,"rate":"2"}])"), Kind::typeMismatch},
        {"indicator as number", file(R"(,"showsSpeedIndicator":1)"), Kind::typeMismatch},
        {"unknown reason",
         R"({"duration":{"value":10,"timescale":1},"cuts":[],)" + trims +
             R"(,"suggestedCuts":[{"range":)" + rangeJson(1, 2) + R"(,"reason":"idle","applied":true}]})",
         Kind::dataCorrupted},
        {"gain beyond float", file(R"(,"volumes":[{"range":)" + rangeJson(1, 2) + R"(,"gain":1e300}])"), Kind::dataCorrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = EditDecisionList::decode(c.json);
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error().kind, c.kind);
    }
}

TEST(EditDecisionListTest, SetSpeedCutsExistingRangesAroundTheNewOne) {
    struct Case { const char* name; double rate; TimeRange range; Rated expected; };
    // The new range wins over the part it covers, and what is left on either side keeps its old
    // rate: 1 to 5 at 1.5 with 2 to 4 at 2 gives three ranges. Rate 1 stores nothing, so it just
    // opens a gap. Touching ranges join when their rates match, so 5 to 7 at 1.5 extends the first
    // to 1 to 7. A rate that is not a number acts like 1 and clears 1 to 2.
    const Case cases[] = {
        {"inside an existing range", 2, span(2, 4), {{1, 2, 1.5}, {2, 4, 2}, {4, 5, 1.5}}},
        {"reset inside", 1, span(2, 4), {{1, 2, 1.5}, {4, 5, 1.5}}},
        {"covering it", 3, span(0, 6), {{0, 6, 3}}},
        {"same rate touching merges", 1.5, span(5, 7), {{1, 7, 1.5}}},
        {"other rate touching stays apart", 2, span(5, 7), {{1, 5, 1.5}, {5, 7, 2}}},
        {"clipped to the trim range", 4, span(8, 20), {{1, 5, 1.5}, {8, 10, 4}}},
        {"zero length ignored", 2, span(3, 3), {{1, 5, 1.5}}},
        {"invalid range ignored", 2, TimeRange{MediaTime::invalid(), sec(1)}, {{1, 5, 1.5}}},
        {"not-a-number rate resets", std::nan(""), span(1, 2), {{2, 5, 1.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditDecisionList list(sec(10));
        // Gives each case the same starting range, 1 to 5 at 1.5, in a 10 s list.
        list.setSpeed(1.5, span(1, 5));
        list.setSpeed(c.rate, c.range);
        EXPECT_EQ(speedsOf(list), c.expected);
    }
}

TEST(EditDecisionListTest, SetVolumeJoinsOnlyExactEqualNeighbours) {
    struct Step { float gain; TimeRange range; };
    struct Case { const char* name; std::vector<Step> steps; Rated expected; };
    // Gain 1 is normal volume and stores nothing, so setting it inside a range splits that range.
    // Gain 0 is silence and is stored. Equal gains join when their ranges touch, but the half
    // second between 3 and 3.5 keeps two entries.
    const Case cases[] = {
        {"touching equal gains join", {{1.25f, span(2, 3)}, {1.25f, span(3, 4)}}, {{2, 4, 1.25f}}},
        {"a gap keeps them apart", {{1.25f, span(2, 3)}, {1.25f, span(3.5, 4)}}, {{2, 3, 1.25f}, {3.5, 4, 1.25f}}},
        {"limits", {{3, span(1, 2)}, {-1, span(3, 4)}, {0, span(5, 6)}}, {{1, 2, 2}, {3, 4, 0}, {5, 6, 0}}},
        {"reset splits", {{0.5f, span(1, 5)}, {1, span(2, 3)}}, {{1, 2, 0.5f}, {3, 5, 0.5f}}},
        {"override inside", {{0.5f, span(1, 5)}, {1.5f, span(2, 3)}}, {{1, 2, 0.5f}, {2, 3, 1.5f}, {3, 5, 0.5f}}},
        {"wholly after the duration", {{0.5f, span(11, 12)}}, {}},
        {"not finite", {{std::nanf(""), span(1, 2)}}, {}},
        {"rounded to hundredths", {{0.333f, span(1, 2)}}, {{1, 2, 0.33f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditDecisionList list(sec(10));
        for (const Step& s : c.steps) list.setVolume(s.gain, s.range);
        EXPECT_EQ(volumesOf(list), c.expected);
    }
}

TEST(EditDecisionListTest, TrimmingRenormalisesCutsAndSpeedsButNotVolumes) {
    EditDecisionList list(sec(10));
    // The cuts field is assigned directly, so mergedRanges has to sort, join and clip them against
    // the current trim range first.
    list.cuts = EditDecisionList::mergedRanges({span(1, 2), span(7, 9)}, list.trimRange());
    list.setSpeed(2, span(3, 8));
    list.setVolume(0.5f, span(0, 10));
    list.setTrimIn(sec(1.5));
    list.setTrimOut(sec(7.5));
    // The new trim range runs from 1.5 to 7.5, so the cut from 1 to 2 loses its first half, the
    // cut from 7 to 9 stops at 7.5, and so does the speed range from 3 to 8.
    EXPECT_EQ(spansOf(list.cuts), (Spans{{1.5, 2}, {7, 7.5}}));
    EXPECT_EQ(speedsOf(list), (Rated{{3, 7.5, 2}}));
    // The volume still spans the whole recording, including the parts now trimmed away.
    EXPECT_EQ(volumesOf(list), (Rated{{0, 10, 0.5f}}));
    // A trim point that isn't numeric is ignored and the previous one stays.
    list.setTrimIn(MediaTime::indefinite());
    EXPECT_EQ(list.trimIn, sec(1.5));
}

TEST(EditDecisionListTest, EqualityIgnoresTimescalesAndSurvivesEncoding) {
    // The second suggestion, from 12 to 30, lies beyond the 10 s duration on purpose: suggestions
    // are not clipped as cuts are.
    EditDecisionList a(MediaTime(10, 1), {{span(7, 8), SuggestedCut::Reason::offSpace, false},
                                          {span(12, 30), SuggestedCut::Reason::offSpace, true}});
    EditDecisionList b(MediaTime(6000, 600), a.suggestedCuts);
    EXPECT_EQ(a, b);
    // 1/1 lasting 1/2 and 600/600 lasting 300/600 are the same range, so a hash must not depend on
    // the stored timescales.
    const SpeedRange coarse{{MediaTime(1, 1), MediaTime(1, 2)}, 2};
    const SpeedRange fine{{MediaTime(600, 600), MediaTime(300, 600)}, 2};
    EXPECT_EQ(coarse, fine);
    EXPECT_EQ(std::hash<SpeedRange>()(coarse), std::hash<SpeedRange>()(fine));
    a.setSpeed(2, span(1, 2));
    EXPECT_NE(a, b);

    const std::string text = platform::encodeJson(a.toJson()).value();
    auto decoded = EditDecisionList::decode(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, a);
    // Suggested cuts come back exactly, out of the trim range and switched off included.
    EXPECT_EQ(decoded->suggestedCuts, a.suggestedCuts);
    const Json json = a.toJson();
    // Volumes and cuts are empty here and must be written all the same; decoding fails when "cuts"
    // is absent.
    for (const char* key : {"speeds", "volumes", "showsSpeedIndicator", "cuts", "suggestedCuts"}) {
        EXPECT_TRUE(json.contains(key)) << key;
    }
}

// Random edits keep every invariant of the list and survive an encode-decode round trip.
TEST(EditDecisionListTest, RandomEditsKeepTheInvariants) {
    // The fixed seed repeats the same edits on a given standard library, so a failing round can be
    // run again.
    std::mt19937 random(20261216);
    // Draws from one second before zero up to the limit, in ticks of 1/600 s, so setters also meet
    // times outside the recording.
    auto anyTime = [&](double limit) { return MediaTime(std::uniform_int_distribution<int64_t>(-600, int64_t(limit * 600))(random), 600); };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Durations run from one tick, 1/30 s, to 600 ticks, 20 s, so some lists are shorter than
        // the usual minimum length.
        EditDecisionList list(MediaTime(std::uniform_int_distribution<int64_t>(1, 20 * 30)(random), 30));
        const double limit = list.duration.seconds() + 2;
        for (int step = 0; step < 25; ++step) {
            const MediaTime a = anyTime(limit), b = anyTime(limit);
            // Ordering the two times first keeps the duration from going negative; it can still be
            // zero.
            const TimeRange r = TimeRange::fromStartEnd(platform::min(a, b), platform::max(a, b));
            switch (std::uniform_int_distribution<int>(0, 4)(random)) {
            case 0: list.setTrimIn(a); break;
            case 1: list.setTrimOut(a); break;
            case 2: list.setSpeed(std::uniform_real_distribution<double>(0, 6)(random), r); break;
            case 3: list.setVolume(std::uniform_real_distribution<float>(-0.5f, 2.5f)(random), r); break;
            case 4: {
                auto cuts = list.cuts;
                cuts.push_back(r);
                list.cuts = EditDecisionList::mergedRanges(cuts, list.trimRange());
                break;
            }
            }
        }
        ASSERT_GE(list.trimIn, MediaTime::zero());
        ASSERT_LE(list.trimOut, list.duration);
        // The minimum is asked of the list because a recording shorter than 0.1 s can't hold that
        // much.
        ASSERT_GE(list.trimOut - list.trimIn, list.minimumLength());
        for (size_t i = 0; i < list.cuts.size(); ++i) {
            ASSERT_TRUE(list.trimRange().containsRange(list.cuts[i]));
            ASSERT_GT(list.cuts[i].duration, MediaTime::zero());
            if (i > 0) {
                // Strictly greater, since cuts that touch would have been joined. Speeds and
                // volumes may touch when their rates or gains differ, so their checks allow
                // equality.
                ASSERT_GT(list.cuts[i].start, list.cuts[i - 1].end());
            }
        }
        for (size_t i = 0; i < list.speeds.size(); ++i) {
            const SpeedRange& s = list.speeds[i];
            ASSERT_TRUE(list.trimRange().containsRange(s.range));
            // Rates are rounded to hundredths and 1 is not stored, which makes 1.01 the lowest
            // possible.
            ASSERT_GE(s.rate, 1.01);
            ASSERT_LE(s.rate, 5.0);
            ASSERT_EQ(std::round(s.rate * 100) / 100, s.rate);
            if (i > 0) {
                ASSERT_GE(s.range.start, list.speeds[i - 1].range.end());
            }
        }
        for (size_t i = 0; i < list.volumes.size(); ++i) {
            const VolumeAdjustment& v = list.volumes[i];
            // Measured against the whole duration, because trimming doesn't clip volumes.
            ASSERT_TRUE((TimeRange{MediaTime::zero(), list.duration}).containsRange(v.range));
            ASSERT_NE(v.gain, 1.0f);
            ASSERT_GE(v.gain, 0.0f);
            ASSERT_LE(v.gain, 2.0f);
            if (i > 0) {
                ASSERT_GE(v.range.start, list.volumes[i - 1].range.end());
            }
        }
        // Decoding normalises again, so equality also shows that a list already in order passes
        // through unchanged.
        auto decoded = EditDecisionList::decode(platform::encodeJson(list.toJson()).value());
        ASSERT_TRUE(decoded);
        ASSERT_EQ(*decoded, list);
    }
}
