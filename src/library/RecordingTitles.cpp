/*
 * Cleans titles and builds date texts from ICU data. sanitizedTitle replaces line breaks, trims,
 * cuts to a length counted in grapheme clusters and trims again. defaultTitle puts a fixed word
 * before formatRecordingDate, which borrows a formatter from a per-thread store and uses it at
 * once. The store is the one state kept between calls; its pointers stay with the thread that
 * asked and last until that thread's store is emptied.
 */
#include "library/RecordingTitles.h"

#include "library/IcuText.h"

#include <unicode/brkiter.h>
#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace norvale {

namespace {

constexpr int kLongestTitle = 200;   // user-perceived characters

using icutext::toQString;
using icutext::toUnicode;

// The range covers LF, VT, FF and CR; the others are NEL and Unicode's line and paragraph
// separators.
bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Tab is a control character in Unicode, not a space separator, so it needs its own test. No-break
// spaces are separators and are trimmed too.
bool isTrimmed(char32_t c) { return c == '\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

QString trimmed(const QString& text) {
    // UTF-32 makes each element a whole code point, so a surrogate pair is never tested by halves.
    // Text of blanks alone ends with begin == end and gives an empty string.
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
    // Without break rules the cut falls back to counting UTF-16 units.
    if (U_FAILURE(status)) return text.left(count);
    const icu::UnicodeString unicode = toUnicode(text);
    breaks->setText(unicode);
    // ICU boundaries are UTF-16 offsets, as QString's are, so `end` fits left() directly. For "e",
    // a combining accent and "x" with count 1, next() gives 2 and both units of the accented
    // letter are kept.
    int32_t end = breaks->first();
    for (int i = 0; i < count; ++i) {
        const int32_t next = breaks->next();
        // The text ran out before `count` clusters, so it is returned whole.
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

namespace {

// Making a formatter (pattern generation above all) costs far more than formatting, and a listing
// formats several dates per recording in one locale and zone: formatters are kept per thread
// (a formatter is not safe to share) by locale, skeleton and zone.
icu::SimpleDateFormat* dateFormatter(const char* skeleton, const RecordingDateFormat& format) {
    constexpr size_t kMostKept = 32;
    thread_local std::map<std::tuple<QString, std::string, QString>, std::unique_ptr<icu::SimpleDateFormat>> kept;
    auto key = std::make_tuple(format.locale.name(), std::string(skeleton), format.timeZone);
    if (auto found = kept.find(key); found != kept.end()) return found->second.get();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icutext::toLocale(format.locale);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return nullptr;
    // ICU calls do nothing once `status` holds a failure, so one check after both steps is enough.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
    auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return nullptr;
    // The formatter takes ownership of the zone.
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(toUnicode(format.timeZone)));
    // Emptying the store destroys its formatters, so a pointer from an earlier call must not be
    // held across another one.
    if (kept.size() >= kMostKept) kept.clear();
    return kept.emplace(std::move(key), std::move(formatter)).first->second.get();
}

}  // namespace

QString formatRecordingDate(std::chrono::sys_seconds date, const char* skeleton, const RecordingDateFormat& format) {
    icu::SimpleDateFormat* formatter = dateFormatter(skeleton, format);
    // Without a formatter the date text is empty, and a default title is then just its first word.
    if (!formatter) return {};
    icu::UnicodeString text;
    formatter->format(icutext::toUDate(date), text);
    return toQString(text);
}

std::optional<QString> sanitizedTitle(const QString& title) {
    std::u32string chars = title.toStdU32String();
    for (char32_t& c : chars) {
        // This comes before trimming, because trimmed() does not take line breaks for blanks.
        if (isLineBreak(c)) c = ' ';
    }
    const QString clean = trimmed(QString::fromStdU32String(chars));
    if (clean.isEmpty()) return std::nullopt;
    // The cut can leave a blank at the end: with 199 letters, a blank and more letters, the first
    // 200 characters end in that blank and 199 remain.
    return trimmed(firstCharacters(clean, kLongestTitle));
}

QString defaultTitle(std::chrono::sys_seconds date, const RecordingDateFormat& format) {
    return QStringLiteral("Recording ") + formatRecordingDate(date, "dMMMjm", format);
}

}  // namespace norvale
