#pragma once
// The recordings list's days: recordings grouped by the local day they were made, newest day
// first, each day titled "Today", "Yesterday" or by its date in the locale's words. Days follow
// the format's time zone, so a day that a clock change makes 23 or 25 hours long is still one
// day. Pure functions; any thread.

#include "library/RecordingSummary.h"

#include <chrono>
#include <vector>

namespace norvale {

struct RecordingSection {
    std::chrono::sys_seconds id{};              // the instant the day begins
    QString title;
    std::vector<RecordingSummary> recordings;   // newest first
    friend bool operator==(const RecordingSection&, const RecordingSection&) = default;
};

// The library's order: later creation first; of equal ones the greater folder name first.
bool isListedBefore(const RecordingSummary& a, const RecordingSummary& b);

std::vector<RecordingSection> groupRecordingsByDay(std::vector<RecordingSummary> recordings,
                                                   std::chrono::sys_seconds now, const RecordingDateFormat& format);

// "Today", "Yesterday", or the weekday, day and month (and the year when it is not this year's).
QString sectionTitle(std::chrono::sys_seconds dayStart, std::chrono::sys_seconds now, const RecordingDateFormat& format);

// The instant the local day holding `date` begins (the first instant of it when a clock change
// skips its midnight).
std::chrono::sys_seconds startOfDay(std::chrono::sys_seconds date, const RecordingDateFormat& format);

}  // namespace norvale
