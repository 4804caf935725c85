/*
 * Feeds small literal values through the JSON, ISO 8601 and base64 helpers and compares text,
 * numbers or error details exactly. Writing is checked for stable key order and for refusing
 * numbers JSON can't hold, reading for strictness about type, range and format. Failures come back
 * as values with a kind and a coding path, so several tests look at the error itself as well as at
 * success. The tests share no state and can run in any order.
 */
#include "platform/core/Geometry.h"
#include "platform/core/Json.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace norvale::platform;

TEST(JsonTest, EncodesSortedPrettyWithPlainSlashes) {
    Json v = {{"zeta", 1}, {"alpha", "a/b"}, {"mid", {{"y", 2}, {"b", true}}}};
    auto text = encodeJson(v);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n  \"alpha\": \"a/b\",\n  \"mid\": {\n    \"b\": true,\n    \"y\": 2\n  },\n  \"zeta\": 1\n}");
    EXPECT_EQ(*encodeJsonLine(v), R"({"alpha":"a/b","mid":{"b":true,"y":2},"zeta":1})");
}

TEST(JsonTest, RefusesNonFiniteNumbers) {
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        Json v = {{"ok", 1.5}, {"list", {1.0, bad}}};
        auto text = encodeJson(v);
        ASSERT_FALSE(text);
        // The path names the element as well as the key: 1.5 and 1.0 pass, and the bad number sits
        // at index 1 of the list.
        EXPECT_EQ(text.error().codingPath, "list[1]");
    }
}

TEST(JsonTest, ReadsIntegersStrictly) {
    struct Case { const char* name; const char* json; bool u32ok; bool i64ok; bool u64ok; };
    // Range is judged by value, not by spelling: 2.0 counts as the integer 2, while 4294967296 is
    // one past the largest 32-bit value and 18446744073709551615 fits only the unsigned 64-bit
    // reader.
    const Case cases[] = {
        {"small", "7", true, true, true},
        {"whole float", "2.0", true, true, true},
        {"fraction", "1.5", false, false, false},
        {"negative", "-1", false, true, false},
        {"above u32", "4294967296", false, true, true},
        {"u64 max", "18446744073709551615", false, false, true},
        {"string", "\"7\"", false, false, false},
        {"bool", "true", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json v = Json::parse(c.json);
        EXPECT_EQ(readUInt32(v, "x").hasValue(), c.u32ok);
        EXPECT_EQ(readInt64(v, "x").hasValue(), c.i64ok);
        EXPECT_EQ(readUInt64(v, "x").hasValue(), c.u64ok);
    }
    // A detour through double would lose this value, since the nearest double is 2^64, one too
    // high.
    EXPECT_EQ(*readUInt64(Json::parse("18446744073709551615"), "x"), UINT64_MAX);
    EXPECT_EQ(readString(Json(3), "t").error().kind, DecodingError::Kind::typeMismatch);
    // A number of the right JSON type but out of range is corrupted data, whereas the number read
    // as a string above is a type mismatch.
    EXPECT_EQ(readUInt32(Json::parse("-1"), "t").error().kind, DecodingError::Kind::dataCorrupted);
}

TEST(JsonTest, ParsesIso8601Strictly) {
    using namespace std::chrono;
    const sys_seconds t = sys_days{year{2026} / 3 / 4} + hours{5} + minutes{6} + seconds{7};
    EXPECT_EQ(formatIso8601(t), "2026-03-04T05:06:07Z");
    struct Case { const char* text; bool ok; };
    // Both accepted texts are the same instant: 07:06:07 at +02:00 is 05:06:07 in UTC. Fractions,
    // a space for the T, an impossible day and a missing zone are refused.
    const Case cases[] = {
        {"2026-03-04T05:06:07Z", true},
        {"2026-03-04T07:06:07+02:00", true},
        {"2026-03-04T05:06:07.5Z", false},
        {"2026-03-04 05:06:07Z", false},
        {"2026-02-30T05:06:07Z", false},
        {"2026-03-04T05:06:07", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseIso8601(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok);
        if (parsed) { EXPECT_EQ(*parsed, t); }
    }
}

TEST(JsonTest, Base64RoundTripsAndRejectsGarbage) {
    // Lengths 0 to 4 cover the three possible remainders modulo 3, and so both forms of padding.
    for (std::string s : {"", "a", "ab", "abc", "abcd", "hello/world?"}) {
        std::vector<uint8_t> data(s.begin(), s.end());
        EXPECT_EQ(base64Decode(base64Encode(data)), data) << s;
    }
    EXPECT_EQ(base64Encode({'M', 'a'}), "TWE=");
    // Refused in turn: padding before the last character, padding left out, and a character
    // outside the alphabet.
    EXPECT_FALSE(base64Decode("TW=E"));
    EXPECT_FALSE(base64Decode("TWE"));
    EXPECT_FALSE(base64Decode("T*E="));
}

TEST(JsonTest, ObjectReaderNamesTheFailingKey) {
    const Json v = Json::parse(R"({"a": {"b": null, "n": 1}})");
    auto outer = ObjectReader::make(v, "");
    ASSERT_TRUE(outer);
    // Passing the path along is what makes errors from the nested reader start with "a.".
    auto inner = ObjectReader::make(outer->at("a"), outer->pathOf("a"));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->requiredInt64("missing").error().kind, DecodingError::Kind::keyNotFound);
    EXPECT_EQ(inner->requiredInt64("missing").error().codingPath, "a.missing");
    EXPECT_EQ(inner->requiredInt64("b").error().kind, DecodingError::Kind::valueNotFound);
    // A null is an error for a required key but an empty result, not a failure, for an optional
    // one.
    auto opt = inner->optional<int64_t>("b", readInt64);
    ASSERT_TRUE(opt);
    EXPECT_FALSE(opt->has_value());
    EXPECT_EQ(*inner->requiredInt64("n"), 1);
    auto rect = readRect(Json::parse("[[1, -2], [3.5, 4]]"), "r");
    ASSERT_TRUE(rect);
    EXPECT_EQ(*rect, Rect(1, -2, 3.5, 4));
    EXPECT_FALSE(readRect(Json::parse("[[1, 2], [3]]"), "r"));
}
