/*
 * Checks how a capture source and a selection built on it turn into JSON, come back from it,
 * compare and hash. The tests walk local tables of cases, and SCOPED_TRACE puts the row's name or
 * text into a failure message. Decoding yields a result that tests true on success and otherwise
 * carries a DecodingError, so the loops assert the outcome before they read the value or the
 * error. Stored numbers are kept as written, while equality looks at the area a rectangle covers,
 * and values that compare equal must also hash equal.
 */
#include "session/CaptureSelection.h"
#include "session/CaptureSource.h"

#include <gtest/gtest.h>

using namespace norvale;
using platform::DecodingError;
using platform::Json;
using platform::Rect;

namespace {

// Parsing happens before fromJson is called, so the damaged cases below are well-formed JSON of
// the wrong shape, not syntax errors.
Json parse(const char* text) { return Json::parse(text); }

}  // namespace

TEST(CaptureSourceTest, EncodesEachCaseAsOneKeyObjectAndReadsItBack) {
    struct Case {
        const char* name;
        CaptureSource source;
        const char* json;
    };
    // The single key names the kind and its object holds the payload. A rectangle is written as
    // origin then size, so Rect(100, 80, 1280, 720) becomes [[100,80],[1280,720]]. The fractions
    // used are exact in binary, which keeps their text exact too. 4294967295 is the largest value
    // 32 unsigned bits can hold.
    const Case cases[] = {
        {"display", CaptureSource::display(1), R"({"display":{"displayID":1}})"},
        {"region", CaptureSource::region(1, Rect(100, 80, 1280, 720)),
         R"({"region":{"displayID":1,"rect":[[100,80],[1280,720]]}})"},
        {"region with fractions", CaptureSource::region(2, Rect(10.5, -3.25, 640.75, 360)),
         R"({"region":{"displayID":2,"rect":[[10.5,-3.25],[640.75,360]]}})"},
        {"window", CaptureSource::window(4711), R"({"window":{"windowID":4711}})"},
        {"space", CaptureSource::space(2), R"({"space":{"displayID":2}})"},
        {"largest identifier", CaptureSource::window(4294967295u), R"({"window":{"windowID":4294967295}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is compared character for character, so key order, spacing and number
        // formatting are part of the contract: whole numbers carry no ".0".
        EXPECT_EQ(*platform::encodeJsonLine(c.source.toJson()), c.json);
        auto decoded = CaptureSource::fromJson(parse(c.json));
        ASSERT_TRUE(decoded) << platform::logDescription(decoded.error());
        EXPECT_EQ(*decoded, c.source);
        EXPECT_EQ(decoded->kind(), c.source.kind());
    }
}

TEST(CaptureSourceTest, DecodingIgnoresForeignKeysAndKeepsValuesAsStored) {
    struct Case {
        const char* name;
        const char* json;
        CaptureSource expected;
    };
    // Only known case keys count towards the one allowed, so "note" beside "display" does no harm.
    // 2.0 is accepted as the identifier 2 because its value is whole; 1.5 is refused in the next
    // test.
    const Case cases[] = {
        {"foreign key beside the case", R"({"display":{"displayID":3},"note":"x"})", CaptureSource::display(3)},
        {"foreign key inside the payload", R"({"window":{"windowID":7,"pid":12}})", CaptureSource::window(7)},
        {"negative width kept", R"({"region":{"displayID":1,"rect":[[110,60],[-100,-50]]}})",
         CaptureSource::region(1, Rect(110, 60, -100, -50))},
        {"whole number written with a fraction", R"({"space":{"displayID":2.0}})", CaptureSource::space(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = CaptureSource::fromJson(parse(c.json));
        ASSERT_TRUE(decoded) << platform::logDescription(decoded.error());
        EXPECT_EQ(*decoded, c.expected);
    }
    // Stored as written: the negative width survives the round trip.
    auto region = CaptureSource::fromJson(parse(R"({"region":{"displayID":1,"rect":[[110,60],[-100,-50]]}})"));
    // Comparing sources can't show this, because a region stored as Rect(10, 10, 100, 50) would
    // compare equal as well. The width has to be read directly to see that its sign was kept.
    EXPECT_EQ(region->rect()->size.width, -100);
}

TEST(CaptureSourceTest, RejectsDamagedObjects) {
    using Kind = DecodingError::Kind;
    struct Case {
        const char* name;
        const char* json;
        Kind kind;
        // A null pointer leaves the wording unchecked; the rows about the number of case keys pin
        // the exact message.
        const char* debugDescription;   // checked when set
    };
    // The error kind tells the failures apart. A value of the wrong JSON type, or a wrong number
    // of case keys, is typeMismatch; a required key that is absent is keyNotFound; a number that
    // doesn't fit its field is dataCorrupted, as with -1, 1.5 or 4294967296, one past the 32-bit
    // limit. A rect with too few arrays is dataCorrupted too, but text inside it is typeMismatch.
    const Case cases[] = {
        {"no case key", R"({})", Kind::typeMismatch, "Invalid number of keys found, expected one."},
        {"only foreign keys", R"({"screen":{"displayID":1}})", Kind::typeMismatch,
         "Invalid number of keys found, expected one."},
        {"two case keys", R"({"display":{"displayID":1},"space":{"displayID":1}})", Kind::typeMismatch,
         "Invalid number of keys found, expected one."},
        {"not an object", R"(["display",1])", Kind::typeMismatch, nullptr},
        {"payload not an object", R"({"display":1})", Kind::typeMismatch, nullptr},
        {"region without rect", R"({"region":{"displayID":1}})", Kind::keyNotFound, nullptr},
        {"window without windowID", R"({"window":{"displayID":1}})", Kind::keyNotFound, nullptr},
        {"negative display", R"({"display":{"displayID":-1}})", Kind::dataCorrupted, nullptr},
        {"display above 32 bits", R"({"display":{"displayID":4294967296}})", Kind::dataCorrupted, nullptr},
        {"fractional window", R"({"window":{"windowID":1.5}})", Kind::dataCorrupted, nullptr},
        {"identifier as text", R"({"space":{"displayID":"1"}})", Kind::typeMismatch, nullptr},
        {"rect of one array", R"({"region":{"displayID":1,"rect":[[1,2]]}})", Kind::dataCorrupted, nullptr},
        {"rect with text", R"({"region":{"displayID":1,"rect":[[1,2],[3,"4"]]}})", Kind::typeMismatch, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = CaptureSource::fromJson(parse(c.json));
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, c.kind) << platform::logDescription(decoded.error());
        if (c.debugDescription) {
            EXPECT_EQ(decoded.error().debugDescription, c.debugDescription);
        }
    }
}

TEST(CaptureSourceTest, EqualityAndHashingFollowTheCoveredArea) {
    struct Case {
        const char* name;
        CaptureSource a;
        CaptureSource b;
        bool equal;
    };
    // Rect(110, 60, -100, -50) runs from x 110 back to 10 and from y 60 back to 10, the same area
    // as Rect(10, 10, 100, 50). Negative zero equals zero but has different bits, so a hash over
    // raw bits would break the row that uses it. The last rows show that kind, display and number
    // all take part in equality.
    const Case cases[] = {
        {"same region stored from opposite corners", CaptureSource::region(1, Rect(10, 10, 100, 50)),
         CaptureSource::region(1, Rect(110, 60, -100, -50)), true},
        {"negative zero origin", CaptureSource::region(1, Rect(-0.0, 0, 10, 10)),
         CaptureSource::region(1, Rect(0, 0, 10, 10)), true},
        {"same rect on another display", CaptureSource::region(1, Rect(0, 0, 10, 10)),
         CaptureSource::region(2, Rect(0, 0, 10, 10)), false},
        {"display and space with the same number", CaptureSource::display(1), CaptureSource::space(1), false},
        {"display and window with the same number", CaptureSource::display(5), CaptureSource::window(5), false},
        {"two windows", CaptureSource::window(5), CaptureSource::window(6), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Hashes are compared just for equal pairs, since unequal values are allowed to collide.
        if (c.equal) {
            EXPECT_EQ(std::hash<CaptureSource>{}(c.a), std::hash<CaptureSource>{}(c.b));
        }
    }
}

TEST(CaptureSourceTest, KindTextsAreExact) {
    struct Case {
        const char* text;
        std::optional<CaptureSource::Kind> kind;
    };
    // Matching is exact: a capital letter, a trailing space or an empty text gives no kind.
    const Case cases[] = {
        {"display", CaptureSource::Kind::display}, {"region", CaptureSource::Kind::region},
        {"window", CaptureSource::Kind::window},   {"space", CaptureSource::Kind::space},
        {"Display", std::nullopt},                 {"", std::nullopt},
        {"space ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(captureSourceKindFromText(c.text), c.kind);
        // The JSON reader must accept and refuse the same texts as the plain lookup.
        auto read = readCaptureSourceKind(Json(c.text), "kind");
        EXPECT_EQ(read.hasValue(), c.kind.has_value());
        if (c.kind) {
            EXPECT_EQ(toText(*c.kind), c.text);
            EXPECT_EQ(toJson(*c.kind), Json(c.text));
        }
    }
}

TEST(CaptureSelectionTest, ComparesAndHashesEveryField) {
    const CaptureSelection base{CaptureSource::window(42), 1, Rect(0, 0, 800, 600), "Terminal",
                                std::string("org.example.Terminal")};
    // Edits a copy and returns it, so a row differs from base in the one field its lambda touches
    // and base itself stays unchanged.
    auto changed = [&](auto change) {
        CaptureSelection s = base;
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        CaptureSelection other;
        bool equal;
    };
    // Rect(800, 600, -800, -600) covers the same 800 by 600 area as base, so it must stay equal.
    // An absent and an empty bundle identifier are both tested, as either one differs from the
    // identifier in base.
    const Case cases[] = {
        {"identical", base, true},
        {"rect from the opposite corner", changed([](auto& s) { s.screenRect = Rect(800, 600, -800, -600); }), true},
        {"bundle identifier absent", changed([](auto& s) { s.appBundleID.reset(); }), false},
        {"empty bundle identifier", changed([](auto& s) { s.appBundleID = std::string(); }), false},
        {"other title", changed([](auto& s) { s.title = "Editor"; }), false},
        {"other display", changed([](auto& s) { s.displayID = 2; }), false},
        {"other source", changed([](auto& s) { s.source = CaptureSource::window(43); }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base == c.other, c.equal);
        if (c.equal) {
            EXPECT_EQ(std::hash<CaptureSelection>{}(base), std::hash<CaptureSelection>{}(c.other));
        }
    }
}
