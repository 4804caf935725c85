#pragma once
// One row of the status menu's recent recordings: title, a subtitle of date and length, and the
// "Recovered" badge for a recovered recording or one whose screen movie is missing.

#include "library/RecordingSummary.h"

#include <QString>

#include <optional>

namespace norvale {

struct RecentRecordingEntry {
    SessionFolder folder;
    QString title;
    QString subtitle;               // "<date> · <m:ss>", just the date without a duration
    std::optional<QString> badge;   // "Recovered", or none

    static RecentRecordingEntry make(const RecordingSummary& summary);
    friend bool operator==(const RecentRecordingEntry&, const RecentRecordingEntry&) = default;
};

// The date text and, when there is a duration, its clock text with unpadded minutes, joined by
// " · ". Shared by the status menu's rows and the Open Recent menu's tool tips.
QString recordingDateAndLength(const RecordingSummary& summary);

}  // namespace norvale
