#pragma once
// Internal to the library: conversions between Qt's and ICU's texts and locales, and ICU's
// calendar for a recording date format. Only .cpp files of the library include this header.

#include "library/RecordingTitles.h"

#include <QLocale>
#include <QString>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace norvale::icutext {

inline QString toQString(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

inline icu::UnicodeString toUnicode(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

inline icu::Locale toLocale(const QLocale& locale) { return icu::Locale(locale.name().toStdString().c_str()); }

inline UDate toUDate(std::chrono::sys_seconds date) { return static_cast<UDate>(date.time_since_epoch().count()) * 1000.0; }

inline std::chrono::sys_seconds fromUDate(UDate date) {
    return std::chrono::sys_seconds(std::chrono::seconds(static_cast<int64_t>(std::floor(date / 1000.0))));
}

// The locale's calendar in the format's time zone; null only when ICU cannot make one.
inline std::unique_ptr<icu::Calendar> calendar(const RecordingDateFormat& format) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> c(
        icu::Calendar::createInstance(icu::TimeZone::createTimeZone(toUnicode(format.timeZone)), toLocale(format.locale), status));
    if (U_FAILURE(status)) return nullptr;
    return c;
}

}  // namespace norvale::icutext
