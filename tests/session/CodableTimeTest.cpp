/*
 * Checks the JSON records for media times and time ranges. A record stores a value and a timescale
 * as plain integers and compares by those two numbers, whereas the MediaTime made from it compares
 * by instant. Decoding therefore accepts any integers that fit, and whether they form a usable
 * time shows when mediaTime() or timeRange() converts them.
 */
#include "session/CodableTime.h"

#include <gtest/gtest.h>

using namespace norvale;
using platform::Json;
using platform::MediaTime;

TEST(CodableTimeTest, KeepsValueAndTimescaleOfNumericTimes) {
    const CodableTime at600(MediaTime(1200, 600));
    const CodableTime at1(MediaTime(2, 1));
    EXPECT_EQ(at600, CodableTime(1200, 600));
    EXPECT_EQ(at1, CodableTime(2, 1));
    // 1200/600 and 2/1 are both 2 seconds, but their stored numbers differ.
    EXPECT_NE(at600, at1);   // different records ...
    EXPECT_EQ(at600.mediaTime(), at1.mediaTime());   // ... for the same instant
    // isIdenticalTo is stricter than ==, which would also accept 2/1 here; it shows that the
    // timescale was not reduced.
    EXPECT_TRUE(at600.mediaTime().isIdenticalTo(MediaTime(1200, 600)));
    EXPECT_EQ(platform::encodeJsonLine(CodableTime(900, 600).toJson()).value(), R"({"timescale":600,"value":900})");
}

TEST(CodableTimeTest, NonNumericTimesBecomeZeroOverZeroAndReadBackInvalid) {
    struct Case { const char* name; MediaTime time; };
    const Case cases[] = {
        {"invalid", MediaTime::invalid()},
        {"positive infinity", MediaTime::positiveInfinity()},
        {"negative infinity", MediaTime::negativeInfinity()},
        {"indefinite", MediaTime::indefinite()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CodableTime record(c.time);
        // The four kinds of non-numeric time share one record, so an infinity can't be told from
        // an invalid time after reading back.
        EXPECT_EQ(record, CodableTime(0, 0));
        EXPECT_FALSE(record.mediaTime().isValid());
    }
}

TEST(CodableTimeTest, ReadsRecordsLeavingTheirMeaningToTheField) {
    struct Case { const char* name; const char* json; bool valid; double seconds; };
    // A timescale of 0 or -3 still decodes, and the resulting time is merely invalid. A negative
    // value is an ordinary time before zero, and 3 over 2 gives 1.5 seconds despite the extra key.
    const Case cases[] = {
        {"zero timescale", R"({"value":5,"timescale":0})", false, 0},
        {"negative timescale", R"({"value":5,"timescale":-3})", false, 0},
        {"negative value", R"({"value":-7,"timescale":1})", true, -7},
        {"extra keys ignored", R"({"value":3,"timescale":2,"epoch":9})", true, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = CodableTime::fromJson(Json::parse(c.json));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->mediaTime().isValid(), c.valid);
        // Seconds are compared for valid times alone; the zeros in the invalid rows are
        // placeholders.
        if (c.valid) {
            EXPECT_DOUBLE_EQ(record->mediaTime().seconds(), c.seconds);
        }
    }
}

TEST(CodableTimeTest, RefusesRecordsThatAreNotIntegersOfTheFieldsWidth) {
    using Kind = platform::DecodingError::Kind;
    struct Case { const char* name; const char* json; Kind kind; };
    // 4294967296 needs 33 bits, so it is corrupt data for the timescale, as is a fractional value.
    // Text in place of a number is a type mismatch instead.
    const Case cases[] = {
        {"fractional value", R"({"value":1.5,"timescale":600})", Kind::dataCorrupted},
        {"string value", R"({"value":"1","timescale":600})", Kind::typeMismatch},
        {"missing value", R"({"timescale":600})", Kind::keyNotFound},
        {"timescale beyond 32 bits", R"({"value":1,"timescale":4294967296})", Kind::dataCorrupted},
        {"not an object", R"([1,600])", Kind::typeMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = CodableTime::fromJson(Json::parse(c.json));
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error().kind, c.kind);
    }
}

TEST(CodableTimeTest, RangeKeepsStoredDurationEvenWithAnInvalidStart) {
    // The start is 1 over 0 and becomes invalid, but it must not drag the duration down with it:
    // 3/2 has to survive with both numbers intact.
    auto range = CodableTimeRange::fromJson(
        Json::parse(R"({"start":{"value":1,"timescale":0},"duration":{"value":3,"timescale":2}})"));
    ASSERT_TRUE(range);
    const platform::TimeRange r = range->timeRange();
    EXPECT_FALSE(r.start.isValid());
    EXPECT_TRUE(r.duration.isIdenticalTo(MediaTime(3, 2)));

    const CodableTimeRange written(platform::TimeRange{MediaTime(600, 600), MediaTime(3, 1)});
    // Keys come out in alphabetical order at both levels, so "duration" precedes "start" and
    // "timescale" precedes "value".
    EXPECT_EQ(platform::encodeJsonLine(written.toJson()).value(),
              R"({"duration":{"timescale":1,"value":3},"start":{"timescale":600,"value":600}})");
    EXPECT_EQ(CodableTimeRange::fromJson(written.toJson()).value(), written);
    // Both parts are required; a start without a duration does not decode.
    EXPECT_FALSE(CodableTimeRange::fromJson(Json::parse(R"({"start":{"value":1,"timescale":1}})")));
}
