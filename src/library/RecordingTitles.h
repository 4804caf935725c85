#pragma once
// The titles of recordings: the cleaning every shown or stored title goes through, the name of
// a recording without a title of its own, and the locale's date texts they are made of. Pure
// functions of their arguments; any thread.

#include <QLocale>
#include <QString>

#include <chrono>
#include <optional>

namespace norvale {

// The locale and time zone (an IANA identifier) of the date texts of recordings.
struct RecordingDateFormat {
    QLocale locale;
    QString timeZone;

    // The process's current locale and time zone.
    static RecordingDateFormat current();
    friend bool operator==(const RecordingDateFormat&, const RecordingDateFormat&) = default;
};

// `date` in the locale's own order and separators for the fields of an ICU date skeleton
// ("dMMMjm": day, abbreviated month, hour in the locale's cycle, minute), in the locale's calendar.
QString formatRecordingDate(std::chrono::sys_seconds date, const char* skeleton, const RecordingDateFormat& format);

// Each line break becomes one blank; blanks and tabs are trimmed from both ends; at most 200
// user-perceived characters are kept (then trimmed again). None when nothing is left.
std::optional<QString> sanitizedTitle(const QString& title);

// "Recording " and the day, abbreviated month, hour and minute of `date`; no year.
QString defaultTitle(std::chrono::sys_seconds date, const RecordingDateFormat& format);

}  // namespace norvale
