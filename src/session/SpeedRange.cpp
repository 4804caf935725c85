/*
 * Formats a speed factor for display and parses a typed one. Formatting follows the user's locale
 * through ICU; parsing uses the C locale after turning a comma into a point, so both decimal signs
 * work everywhere.
 */
#include "session/SpeedRange.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace norvale {

namespace {

bool isBlank(QChar c) {
    // Spaces and tabs, not line breaks: a typed rate never spans lines.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlank(text.at(first))) ++first;
    while (last > first && isBlank(text.at(last - 1))) --last;
    return text.mid(first, last - first);
}

// The C locale, made once, so typed numbers read the same whatever the user's locale is.
locale_t cLocale() {
    // A function-local static is initialized once even with several threads, and it is kept for
    // the life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

QString SpeedRange::rateText(double rate, const QLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.name().toStdString().c_str());
    // No fraction digits are forced: 2.0 gives "2×" and 1.25 gives "1.25×".
    const icu::UnicodeString number = icu::number::NumberFormatter::withLocale(icuLocale)
                                          .precision(icu::number::Precision::minMaxFraction(0, 2))
                                          .formatDouble(rate, status)
                                          .toString(status);
    if (U_FAILURE(status)) return QString::number(rate, 'g', 3) + QChar(0x00D7);
    // The ICU buffer need not end in a null, so its length is passed along; both sides hold
    // UTF-16.
    return QString(reinterpret_cast<const QChar*>(number.getBuffer()), number.length()) + QChar(0x00D7);
}

std::optional<double> SpeedRange::parseRate(const QString& text) {
    QString t = trimmedBlanks(text);
    if (!t.isEmpty()) {
        const QChar last = t.back();
        // Only one sign is removed, so "2xx" leaves "2x" and is refused below.
        if (last == QChar(0x00D7) || last == QLatin1Char('x') || last == QLatin1Char('X')) t.chop(1);
    }
    // Trimmed again for a blank before the sign, as in "2 x".
    t = trimmedBlanks(t);
    t.replace(QLatin1Char(','), QLatin1Char('.'));

    const QByteArray bytes = t.toUtf8();
    // strtod skips leading whitespace, which would let a line break through.
    if (bytes.isEmpty() || std::isspace(static_cast<unsigned char>(bytes.front()))) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale());
    // The number must reach the end of the text; this refuses "1.5 2" and also "1,234.5", which
    // has become "1.234.5".
    if (end != bytes.constData() + bytes.size()) return std::nullopt;
    // strtod also accepts "inf" and "nan".
    if (!std::isfinite(value)) return std::nullopt;
    // Rounding comes before the range test: 5.004 becomes 5 and passes, 5.006 becomes 5.01 and is
    // refused.
    const double rounded = std::round(value * 100) / 100;
    if (rounded < 1 || rounded > 5) return std::nullopt;
    return rounded;
}

}  // namespace norvale
