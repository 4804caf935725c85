/*
 * Turns numbers into display text in two ways. Clock-like texts go through clockSeconds, which
 * bounds the value, and clockText, which lays out the digits the same way in every locale. Unit
 * names, byte counts and percentages go through ICU with the caller's locale, and each ICU path
 * has a plain fallback text for when ICU reports a failure. ICU calls do nothing once their status
 * holds an error, so one check after the last call covers the whole chain.
 */
#include "session/Formatters.h"

#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numberformatter.h>
#include <unicode/rbnf.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace norvale {

namespace {

constexpr int64_t kLargestClockSeconds = 359'999;   // 99:59:59

// Both classes hold UTF-16, so the buffer is copied across without conversion.
QString toQString(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::Locale icuLocale(const QLocale& locale) { return icu::Locale(locale.name().toStdString().c_str()); }

// Infinity and NaN give 0, not the cap. The cap is applied before the cast because converting a
// double that does not fit an int64_t is undefined. 59.9 gives 59.
int64_t clockSeconds(double seconds) {
    if (!(std::isfinite(seconds) && seconds > 0)) return 0;
    if (seconds > kLargestClockSeconds) return kLargestClockSeconds;
    return static_cast<int64_t>(std::floor(seconds));
}

QString twoDigits(int64_t n) { return n < 10 ? QStringLiteral("0%1").arg(n) : QString::number(n); }

// 65 gives "1:05", or "01:05" with padding; 3725 gives "1:02:05". From one hour on the minutes are
// padded whatever padMinutes says.
QString clockText(int64_t s, bool padMinutes) {
    const int64_t h = s / 3600, m = (s / 60) % 60, c = s % 60;
    if (s >= 3600) return QStringLiteral("%1:%2:%3").arg(h).arg(twoDigits(m), twoDigits(c));
    return (padMinutes ? twoDigits(m) : QString::number(m)) + QLatin1Char(':') + twoDigits(c);
}

double secondsOrZero(const platform::MediaTime& t) { return t.isNumeric() ? t.seconds() : 0; }

// The digit count is a maximum, so 1.50 reads "1.5". Half-up rounding agrees with the std::round
// that formatByteCount uses for positive values when it picks the unit.
QString formatNumber(double value, int fractionDigits, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::number::NumberFormatter::withLocale(locale)
                                        .precision(icu::number::Precision::maxFraction(fractionDigits))
                                        .roundingMode(UNUM_ROUND_HALFUP)
                                        .formatDouble(value, status)
                                        .toString(status);
    return U_SUCCESS(status) ? toQString(text) : QString::number(value, 'f', fractionDigits);
}

}  // namespace

QString formatClock(double seconds, bool padMinutes) { return clockText(clockSeconds(seconds), padMinutes); }

QString formatDurationUnits(double seconds, const QLocale& locale) {
    const int64_t s = clockSeconds(seconds);
    UErrorCode status = U_ZERO_ERROR;
    const icu::MeasureFormat format(icuLocale(locale), UMEASFMT_WIDTH_WIDE, status);
    std::vector<icu::Measure> measures;
    // Each create call returns a unit that this function owns, so the loop must hand every one to
    // a measure or delete it. 3605 seconds keeps the hour and the second and deletes the minute.
    const std::array<std::pair<int64_t, icu::MeasureUnit*>, 3> parts = {{
        {s / 3600, icu::MeasureUnit::createHour(status)},
        {(s / 60) % 60, icu::MeasureUnit::createMinute(status)},
        {s % 60, icu::MeasureUnit::createSecond(status)},
    }};
    for (const auto& [value, unit] : parts) {
        // The measure adopts the unit; units of zero are dropped unless nothing else is left.
        if (value != 0 || (measures.empty() && unit == parts.back().second)) {
            measures.emplace_back(icu::Formattable(static_cast<int64_t>(value)), unit, status);
        } else {
            delete unit;
        }
    }
    icu::UnicodeString text;
    icu::FieldPosition position;
    format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), text, position, status);
    if (U_FAILURE(status)) return clockText(s, false);
    return toQString(text);
}

QString formatTenths(const platform::MediaTime& time) {
    int64_t tenths = 0;
    if (time.isNumeric()) {
        // Bounded before the conversion so that huge times cannot overflow; the clock caps them anyway.
        const double scaled = std::min(std::max(time.seconds(), 0.0) * 10, 1e12);
        // Clock and digit both come from this one integer: 65.39 seconds gives 653, which splits
        // into 65 ("1:05") and 3. Rounding them separately could make them disagree.
        tenths = static_cast<int64_t>(std::floor(scaled));
    }
    return formatClock(static_cast<double>(tenths / 10), false) + QLatin1Char('.') + QString::number(tenths % 10);
}

QString formatPosition(const platform::MediaTime& position, const platform::MediaTime& duration) {
    return formatClock(secondsOrZero(position), false) + QStringLiteral(" of ") + formatClock(secondsOrZero(duration), false);
}

QString formatByteCount(int64_t bytes, const QLocale& locale) {
    const int64_t n = std::max<int64_t>(bytes, 0);
    const icu::Locale loc = icuLocale(locale);
    UErrorCode status = U_ZERO_ERROR;
    if (n == 0) {
        // Zero is spelled out in the locale's words: "Zero KB".
        icu::RuleBasedNumberFormat spellout(icu::URBNF_SPELLOUT, loc, status);
        icu::UnicodeString word;
        spellout.format(static_cast<int32_t>(0), word);
        if (U_FAILURE(status) || word.isEmpty()) return QStringLiteral("Zero KB");
        QString text = toQString(word);
        // The spelled-out word comes in lower case, so its first letter is raised to start the
        // text.
        text[0] = text[0].toUpper();
        return text + QStringLiteral(" KB");
    }
    if (n < 1000) {
        // Whole bytes take the locale's plural of the unit: "1 byte", "12 bytes".
        const icu::UnicodeString text = icu::number::NumberFormatter::withLocale(loc)
                                            .unit(icu::MeasureUnit::getByte())
                                            .unitWidth(UNUM_UNIT_WIDTH_FULL_NAME)
                                            .formatInt(n, status)
                                            .toString(status);
        if (U_SUCCESS(status)) return toQString(text);
        return QStringLiteral("%1 bytes").arg(n);
    }
    // Decimal units, as file sizes are shown; larger units carry more fraction digits.
    struct Unit { const char* symbol; int fractionDigits; };
    constexpr std::array<Unit, 6> units = {{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    double value = static_cast<double>(n) / 1000;
    size_t index = 0;
    // Captures by reference, so each pass tests the current value at the precision of the current
    // unit.
    auto roundsToThousand = [&] {
        const double scale = std::pow(10.0, units[index].fractionDigits);
        return std::round(value * scale) / scale >= 1000;
    };
    // 999,999 bytes shows as "1 MB", not "1,000 KB".
    while (roundsToThousand() && index + 1 < units.size()) {
        value /= 1000;
        ++index;
    }
    return formatNumber(value, units[index].fractionDigits, loc) + QLatin1Char(' ') + QLatin1String(units[index].symbol);
}

QString formatLoudness(double lufs) {
    const double rounded = std::isfinite(lufs) ? std::round(lufs) : 0;
    const int64_t whole = static_cast<int64_t>(std::clamp(rounded, -1e15, 1e15));
    // The sign is tested on the whole number, so -0.4 reads "0 LUFS" without a minus, while -14.5
    // rounds away from zero to 15 with one.
    const QString number = whole < 0 ? QChar(0x2212) + QString::number(-whole) : QString::number(whole);
    return number + QStringLiteral(" LUFS");
}

QString formatPercent(float factor, const QLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU's percent unit only adds the sign and does not multiply, so the scale turns 1.25 into
    // 125 first.
    const icu::UnicodeString text = icu::number::NumberFormatter::withLocale(icuLocale(locale))
                                        .unit(icu::MeasureUnit::getPercent())
                                        .scale(icu::number::Scale::powerOfTen(2))
                                        .precision(icu::number::Precision::integer())
                                        .formatDouble(static_cast<double>(factor), status)
                                        .toString(status);
    if (U_FAILURE(status)) return QString::number(std::lround(double(factor) * 100)) + QLatin1Char('%');
    return toQString(text);
}

QString dimensionsText(platform::Size size) {
    // Text is shown to people: rounding goes half away from zero.
    const auto rounded = [](double v) { return QString::number(static_cast<long long>(std::round(v))); };
    return rounded(size.width) + QStringLiteral(" × ") + rounded(size.height);
}

}  // namespace norvale
