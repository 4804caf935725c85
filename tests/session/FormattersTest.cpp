/*
 * Checks the texts shown for clock times, positions, loudness, durations, percentages and byte
 * counts. Tables pair an input with its exact text, and edge rows fix what happens to negative,
 * non-finite and very large values: they become a zero text or a capped one. The last test passes
 * an English and a German locale explicitly, so its results do not hang on the process default.
 */
#include "session/Formatters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace norvale;
using platform::MediaTime;

namespace {
const QLocale kEnglish(QStringLiteral("en_US"));
const QLocale kGerman(QStringLiteral("de_DE"));
// German puts a no-break space before the percent sign; an ordinary space looks the same in a
// failure message but compares unequal.
const QString kNbsp = QString(QChar(0x00A0));
}  // namespace

TEST(FormattersTest, ClockTexts) {
    struct Case { double seconds; const char* plain; const char* padded; };
    // Seconds are cut off, not rounded, so 65.9 stays at 1:05. Hours appear from 3600 on, and
    // padding only matters below that. A finite value over the limit stops at 99:59:59, but
    // infinity counts as no time and gives zero.
    const Case cases[] = {
        {0, "0:00", "00:00"},
        {65.9, "1:05", "01:05"},
        {599, "9:59", "09:59"},
        {3600 - 0.01, "59:59", "59:59"},
        {3600, "1:00:00", "1:00:00"},
        {36000, "10:00:00", "10:00:00"},
        {359999, "99:59:59", "99:59:59"},
        {1e7, "99:59:59", "99:59:59"},
        {-5, "0:00", "00:00"},
        {std::nan(""), "0:00", "00:00"},
        {INFINITY, "0:00", "00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formatClock(c.seconds, false), QString::fromUtf8(c.plain));
        EXPECT_EQ(formatClock(c.seconds, true), QString::fromUtf8(c.padded));
    }
}

TEST(FormattersTest, TenthsAndPositions) {
    struct Case { const char* name; MediaTime time; const char* text; };
    // Tenths are cut off too: 65.37 gives .3, and 14401/4 is 3600.25, which gives .2. At the cap
    // the tenth is 0, not 9.
    const Case cases[] = {
        {"65.37 s", MediaTime(6537, 100), "1:05.3"},
        {"0.05 s", MediaTime(5, 100), "0:00.0"},
        {"negative", MediaTime(-2, 1), "0:00.0"},
        {"invalid", MediaTime::invalid(), "0:00.0"},
        {"an hour and a quarter second", MediaTime(14401, 4), "1:00:00.2"},
        {"beyond the cap", MediaTime(int64_t(1) << 60, 1), "99:59:59.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatTenths(c.time), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(formatPosition(MediaTime(65, 1), MediaTime(600, 1)), QStringLiteral("1:05 of 10:00"));
    EXPECT_EQ(formatPosition(MediaTime::indefinite(), MediaTime(600, 1)), QStringLiteral("0:00 of 10:00"));
}

TEST(FormattersTest, LoudnessUsesATrueMinusSign) {
    struct Case { double lufs; const char* text; };
    // Values round to whole numbers, halves away from zero, so -13.5 becomes 14 with a minus sign.
    // -0.4 rounds to zero and must lose its sign.
    const Case cases[] = {
        {-14, "\u221214 LUFS"}, {-13.5, "\u221214 LUFS"}, {-0.4, "0 LUFS"}, {3, "3 LUFS"},
        {std::nan(""), "0 LUFS"}, {-INFINITY, "0 LUFS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lufs);
        EXPECT_EQ(formatLoudness(c.lufs), QString::fromUtf8(c.text));
    }
}

TEST(FormattersTest, LocaleTextsFollowTheGivenLocale) {
    struct Case { const char* name; QString english; QString german; };
    // Zero units are left out unless nothing else remains, so 60.7 s is just one minute. Megabytes
    // get one decimal and gigabytes two. 999'999 bytes round up into the next unit and read 1 MB,
    // not 1000 KB.
    const Case cases[] = {
        {"duration", formatDurationUnits(3725, kEnglish), formatDurationUnits(3725, kGerman)},
        {"duration of zero", formatDurationUnits(-3, kEnglish), formatDurationUnits(-3, kGerman)},
        {"duration of one minute", formatDurationUnits(60.7, kEnglish), formatDurationUnits(60.7, kGerman)},
        {"percent", formatPercent(1.25f, kEnglish), formatPercent(1.25f, kGerman)},
        {"percent of zero", formatPercent(0, kEnglish), formatPercent(0, kGerman)},
        {"bytes", formatByteCount(12, kEnglish), formatByteCount(12, kGerman)},
        {"megabytes", formatByteCount(1'540'000, kEnglish), formatByteCount(1'540'000, kGerman)},
        {"gigabytes", formatByteCount(2'345'678'901, kEnglish), formatByteCount(2'345'678'901, kGerman)},
        {"just under a megabyte", formatByteCount(999'999, kEnglish), formatByteCount(999'999, kGerman)},
        {"negative count", formatByteCount(-1, kEnglish), formatByteCount(0, kGerman)},
    };
    // Rows match the cases above by index alone, English first, so a row added or moved in one
    // table must be changed in the other too.
    const QString expected[][2] = {
        {"1 hour, 2 minutes, 5 seconds", "1 Stunde, 2 Minuten und 5 Sekunden"},
        {"0 seconds", "0 Sekunden"},
        {"1 minute", "1 Minute"},
        {"125%", "125" + kNbsp + "%"},
        {"0%", "0" + kNbsp + "%"},
        {"12 bytes", "12 Byte"},
        {"1.5 MB", "1,5 MB"},
        {"2.35 GB", "2,35 GB"},
        {"1 MB", "1 MB"},
        {"Zero KB", "Null KB"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cases[i].english, expected[i][0]);
        EXPECT_EQ(cases[i].german, expected[i][1]);
    }
    // A negative count gives the same text as zero.
    EXPECT_EQ(formatByteCount(-1, kEnglish), formatByteCount(0, kEnglish));
}
