#include "library/RecordingTitles.h"

#include "library/IcuText.h"

#include <unicode/brkiter.h>
#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>

#include <memory>

namespace norvale {

namespace {

constexpr int kLongestTitle = 200;   // user-perceived characters

using icutext::toQString;
using icutext::toUnicode;

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isTrimmed(char32_t c) { return c == '\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

QString trimmed(const QString& text) {
    const std::u32string chars = text.toStdU32String();
    size_t begin = 0, end = chars.size();
    while (begin < end && isTrimmed(chars[begin])) ++begin;
    while (end > begin && isTrimmed(chars[end - 1])) --end;
    return QString::fromStdU32String(chars.substr(begin, end - begin));
}

// The first `count` grapheme clusters of `text`.
QString firstCharacters(const QString& text, int count) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text.left(count);
    const icu::UnicodeString unicode = toUnicode(text);
    breaks->setText(unicode);
    int32_t end = breaks->first();
    for (int i = 0; i < count; ++i) {
        const int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) return text;
        end = next;
    }
    return text.left(end);
}

}  // namespace

RecordingDateFormat RecordingDateFormat::current() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    if (zone) zone->getID(id);
    return {QLocale(), toQString(id)};
}

QString formatRecordingDate(std::chrono::sys_seconds date, const char* skeleton, const RecordingDateFormat& format) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icutext::toLocale(format.locale);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
    icu::SimpleDateFormat formatter(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    formatter.adoptTimeZone(icu::TimeZone::createTimeZone(toUnicode(format.timeZone)));
    icu::UnicodeString text;
    formatter.format(icutext::toUDate(date), text);
    return toQString(text);
}

std::optional<QString> sanitizedTitle(const QString& title) {
    std::u32string chars = title.toStdU32String();
    for (char32_t& c : chars) {
        if (isLineBreak(c)) c = ' ';
    }
    const QString clean = trimmed(QString::fromStdU32String(chars));
    if (clean.isEmpty()) return std::nullopt;
    return trimmed(firstCharacters(clean, kLongestTitle));
}

QString defaultTitle(std::chrono::sys_seconds date, const RecordingDateFormat& format) {
    return QStringLiteral("Recording ") + formatRecordingDate(date, "dMMMjm", format);
}

}  // namespace norvale
