/*
 * Checks the noise groups, the JSON form of noise states and events, and the markers made from a
 * list of events. States are written to one-line JSON and read back, and malformed input must fail
 * or be tolerated in fixed ways. Markers come from events taken in time order, where each is
 * compared with the state before it.
 */
#include "session/NoiseMarker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace norvale;
using platform::Json;

namespace {
NoiseEvent at(double t, NoiseIndicator state) { return {t, state}; }
}  // namespace

TEST(NoiseModelTest, GroupsHaveTheirTextsAndSixtyFourDistinctLabels) {
    EXPECT_EQ(allNoiseGroups().size(), 11u);
    // The set drops repeats while the total counts them, so both reaching 64 proves that no label
    // occurs twice.
    std::set<std::string> seen;
    size_t total = 0;
    for (NoiseGroup g : allNoiseGroups()) {
        EXPECT_EQ(noiseGroupFromRawValue(rawValue(g)), g);
        for (const std::string& l : noiseGroupClassifierLabels().at(g)) seen.insert(l);
        total += noiseGroupClassifierLabels().at(g).size();
    }
    EXPECT_EQ(total, 64u);
    EXPECT_EQ(seen.size(), 64u);   // no label in two groups
    EXPECT_EQ(label(NoiseGroup::fan), "fan or AC");
    // The label is a text for people and differs from the group's own name; reading a group back
    // goes by its raw value.
    EXPECT_EQ(label(NoiseGroup::dog), "barking");
    EXPECT_EQ(noiseGroupClassifierLabels().at(NoiseGroup::traffic).front(), "traffic_noise");
    EXPECT_EQ(noiseGroupClassifierLabels().at(NoiseGroup::baby), std::vector<std::string>{"baby_crying"});
    EXPECT_FALSE(noiseGroupFromRawValue("sirens"));
}

TEST(NoiseModelTest, IndicatorJsonRoundTripsEveryCase) {
    struct Case { const char* name; NoiseIndicator indicator; const char* line; };
    // A state is an object with its case name as the only key. The group sits under "_0", and
    // without a group that key is left out rather than written as null.
    const Case cases[] = {
        {"clean", NoiseIndicator::clean(), R"({"clean":{}})"},
        {"removing without group", NoiseIndicator::removing(), R"({"removing":{}})"},
        {"removing traffic", NoiseIndicator::removing(NoiseGroup::traffic), R"({"removing":{"_0":"traffic"}})"},
        {"overwhelmed", NoiseIndicator::overwhelmed(), R"({"overwhelmed":{}})"},
        {"too quiet", NoiseIndicator::tooQuiet(), R"({"tooQuiet":{}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::encodeJsonLine(c.indicator.toJson()).value(), c.line);
        auto back = NoiseIndicator::fromJson(Json::parse(c.line));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.indicator);
    }
    // Two removing states are equal only if their groups match; the markers rely on this to notice
    // a change of group.
    EXPECT_NE(NoiseIndicator::removing(), NoiseIndicator::removing(NoiseGroup::dog));
    EXPECT_NE(NoiseIndicator::removing(NoiseGroup::fan), NoiseIndicator::removing(NoiseGroup::dog));
    // Output is compared as text, so key order counts: "state" comes before "t", although the
    // event is built with the time first.
    EXPECT_EQ(platform::encodeJsonLine(NoiseEvent{12.5, NoiseIndicator::removing(NoiseGroup::traffic)}.toJson()).value(),
              R"({"state":{"removing":{"_0":"traffic"}},"t":12.5})");
}

TEST(NoiseModelTest, IndicatorReadingAcceptsOnlyOneCaseKey) {
    struct Case { const char* name; const char* json; std::optional<NoiseIndicator> expected; const char* error; };
    // Only known case names count towards the one key allowed, so "extra" beside "clean" is
    // ignored, while "other" alone counts as none. A null group reads as no group, but an unknown
    // or non-text one fails. Rows with neither a value nor an error text check only that reading
    // fails.
    const Case cases[] = {
        {"two case keys", R"({"clean":{},"tooQuiet":{}})", std::nullopt, "Invalid number of keys found, expected one."},
        {"no case key", R"({"other":{}})", std::nullopt, "Invalid number of keys found, expected one."},
        {"unknown key beside a case", R"({"clean":{},"extra":1})", NoiseIndicator::clean(), nullptr},
        {"null group", R"({"removing":{"_0":null}})", NoiseIndicator::removing(), nullptr},
        {"label instead of raw value", R"({"removing":{"_0":"sirens"}})", std::nullopt, nullptr},
        {"payload not an object", R"({"clean":true})", std::nullopt, nullptr},
        {"group not a text", R"({"removing":{"_0":3}})", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = NoiseIndicator::fromJson(Json::parse(c.json));
        // Stops here on a mismatch, because the branches below open the result as a value or as an
        // error.
        ASSERT_EQ(read.hasValue(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*read, *c.expected);
        } else if (c.error) {
            EXPECT_EQ(read.error().kind, platform::DecodingError::Kind::typeMismatch);
            EXPECT_EQ(read.error().debugDescription, c.error);
        }
    }
    // An event needs its time, and as a number: a missing one and one given as text both fail.
    EXPECT_FALSE(NoiseEvent::fromJson(Json::parse(R"({"state":{"clean":{}}})")));
    EXPECT_FALSE(NoiseEvent::fromJson(Json::parse(R"({"t":"1","state":{"clean":{}}})")));
}

TEST(NoiseModelTest, MarkersShowEachChangeIntoAStateWorthShowing) {
    using M = std::vector<NoiseMarker>;
    const NoiseIndicator removing = NoiseIndicator::removing();
    const NoiseIndicator traffic = NoiseIndicator::removing(NoiseGroup::traffic);
    const NoiseIndicator clean = NoiseIndicator::clean();
    const NoiseIndicator over = NoiseIndicator::overwhelmed();
    // Traced by time: 1 starts removing, 3 changes the group, 4 repeats it, 6 is clean and shows
    // nothing, 8 is overwhelmed and 9 repeats it. That leaves markers at 1, 3 and 8.
    const std::vector<NoiseEvent> mixed = {at(1, removing), at(3, traffic), at(4, traffic), at(6, clean), at(8, over), at(9, over)};
    const M mixedMarkers = {{1, "Removing background noise"}, {3, "Removing traffic"}, {8, "Too much background noise"}};
    struct Case { const char* name; std::vector<NoiseEvent> events; M expected; };
    // Reversed input gives the same markers, so events are put in time order first. Clean and too
    // quiet make no marker but still count as the previous state, which is why overwhelmed shows
    // again after clean. An event whose time is not a number is dropped entirely: the clean one
    // between two overwhelmed events does not separate them. Negative times are raised to 0.
    const Case cases[] = {
        {"mixed", mixed, mixedMarkers},
        {"mixed reversed", {mixed.rbegin(), mixed.rend()}, mixedMarkers},
        {"dog", {at(1, clean), at(2, NoiseIndicator::removing(NoiseGroup::dog))}, {{2, "Removing barking"}}},
        {"fan", {at(2, NoiseIndicator::removing(NoiseGroup::fan))}, {{2, "Removing fan or AC"}}},
        {"group then no group", {at(1, traffic), at(2, removing)}, {{1, "Removing traffic"}, {2, "Removing background noise"}}},
        {"negative time shown at zero", {at(-3, over)}, {{0, "Too much background noise"}}},
        {"not-a-number time is no previous state", {at(1, over), at(std::nan(""), clean), at(2, over)}, {{1, "Too much background noise"}}},
        {"too quiet then removing", {at(1, NoiseIndicator::tooQuiet()), at(2, removing)}, {{2, "Removing background noise"}}},
        {"overwhelmed twice around clean", {at(1, over), at(2, clean), at(3, over)},
         {{1, "Too much background noise"}, {3, "Too much background noise"}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NoiseMarker::markers(c.events), c.expected);
    }
}
