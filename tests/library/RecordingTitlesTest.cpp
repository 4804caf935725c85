/*
 * Checks the two sources of a recording's title: text typed by a user, which is cleaned and may
 * turn out to be nothing, and the default made from the start time. Both tests walk a table of
 * inputs, and the locale and time zone are passed in, so the results don't depend on the machine's
 * settings.
 */
#include "library/RecordingTitles.h"

#include "platform/core/Json.h"

#include <gtest/gtest.h>

using namespace norvale;

namespace {

// The text must be a valid ISO 8601 time, as the parse result is dereferenced unchecked.
std::chrono::sys_seconds utc(const char* iso) { return *platform::parseIso8601(iso); }

QString repeated(const QString& piece, int times) {
    QString text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

}  // namespace

TEST(RecordingTitlesTest, CleansTitles) {
    // Four UTF-16 units in a QString, and the family below takes eight, so a limit counted in
    // units would cut far too early.
    const QString thumbs = QString::fromUtf8("👍🏽");   // two code points, one character
    const QString family = QString::fromUtf8("👨‍👩‍👧");   // joined by zero-width joiners
    struct Case {
        const char* name;
        QString title;
        std::optional<QString> clean;
    };
    // Cutting comes before trimming: 199 letters and the blank fill the 200 characters, then the
    // blank at the end goes and 199 remain. In the last row the x takes one place, leaving 199
    // families.
    const Case cases[] = {
        {"plain", "Demo", QString("Demo")},
        {"blanks and tabs around", " \t Demo\t ", QString("Demo")},
        {"two lines become two words", "Quarterly\nReview", QString("Quarterly Review")},
        {"each line break is one blank", "a\r\nb", QString("a  b")},
        {"other line breaks", QString::fromUtf8("a\u2028b\u0085c"), QString("a b c")},
        {"no-break space is trimmed", QString::fromUtf8("\u00a0Demo\u3000"), QString("Demo")},
        {"blanks and newlines only", " \n\t\r\n ", std::nullopt},
        {"empty", "", std::nullopt},
        {"cut at 200 characters, then trimmed", repeated("a", 199) + " " + repeated("b", 50), repeated("a", 199)},
        {"an emoji is one character", repeated(thumbs, 201), repeated(thumbs, 200)},
        {"a joined emoji is one character", "x" + repeated(family, 200), "x" + repeated(family, 199)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitizedTitle(c.title), c.clean);
    }
}

TEST(RecordingTitlesTest, DefaultTitleNamesTheLocalDayAndTimeWithoutYear) {
    const QString narrowSpace = QString::fromUtf8("\u202f");
    struct Case {
        const char* name;
        const char* locale;
        const char* zone;
        const char* instant;
        QString title;
    };
    // In winter New York is five hours behind UTC, so 14:05 becomes 9:05, and Berlin is one ahead,
    // so 23:30 becomes 00:30 the next day. The US time format puts a narrow no-break space before
    // AM and PM.
    const Case cases[] = {
        {"US English, 12-hour clock", "en_US", "America/New_York", "2026-03-04T14:05:00Z",
         "Recording Mar 4, 9:05" + narrowSpace + "AM"},
        {"German, 24-hour clock", "de_DE", "Europe/Berlin", "2026-03-04T14:05:00Z", QString::fromUtf8("Recording 4. März, 15:05")},
        {"New Year in Berlin while still the old year in UTC", "de_DE", "Europe/Berlin", "2025-12-31T23:30:00Z",
         "Recording 1. Jan., 00:30"},
        {"an earlier year shows no year", "en_US", "UTC", "2019-07-01T18:00:00Z", "Recording Jul 1, 6:00" + narrowSpace + "PM"},
        // The day the clocks go forward: 03:30 local, an hour after 01:30 UTC would have been 02:30.
        {"summer time begins", "de_DE", "Europe/Berlin", "2026-03-29T01:30:00Z", QString::fromUtf8("Recording 29. März, 03:30")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(defaultTitle(utc(c.instant), RecordingDateFormat{QLocale(c.locale), c.zone}), c.title);
    }
}
