/*
 * Sorts recordings newest first, then walks them once and opens a section when the day's first
 * instant changes. The sort is required, because a recording is compared with the last section
 * only. The helpers share one calendar and change its time, so each sets the time it needs before
 * reading fields. When there is no calendar, a recording's own creation time stands in for its
 * day. Titles come last, all measured against the same now.
 */
#include "library/RecordingSection.h"

#include "library/IcuText.h"

#include <algorithm>

namespace norvale {

namespace {

// ICU skeletons name the wanted fields; the locale decides their order and punctuation.
constexpr const char* kDaySkeleton = "EEEEdMMMM";
constexpr const char* kDayOfOtherYearSkeleton = "yEEEEdMMMM";

std::string folderName(const SessionFolder& folder) {
    const std::string key = folderKey(folder);
    const size_t slash = key.find_last_of('/');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

int32_t extendedYear(icu::Calendar& calendar, std::chrono::sys_seconds date) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(icutext::toUDate(date), status);
    return calendar.get(UCAL_EXTENDED_YEAR, status);
}

// Reads the local date, clears the calendar and sets that date alone. The fields must be read
// before the clearing, and the era is put back because year numbers repeat between eras. On an ICU
// error the date comes back unchanged.
std::chrono::sys_seconds dayStartIn(icu::Calendar& calendar, std::chrono::sys_seconds date) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(icutext::toUDate(date), status);
    const int32_t era = calendar.get(UCAL_ERA, status);
    const int32_t year = calendar.get(UCAL_YEAR, status);
    const int32_t month = calendar.get(UCAL_MONTH, status);
    const int32_t day = calendar.get(UCAL_DATE, status);
    // Cleared fields mean midnight; a midnight that a clock change skips is read with the offset
    // before the change, which lands on the day's first instant.
    calendar.clear();
    calendar.set(UCAL_ERA, era);
    calendar.set(year, month, day);
    const UDate start = calendar.getTime(status);
    return U_FAILURE(status) ? date : icutext::fromUDate(start);
}

}  // namespace

bool isListedBefore(const RecordingSummary& a, const RecordingSummary& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return folderName(a.folder) > folderName(b.folder);
}

std::chrono::sys_seconds startOfDay(std::chrono::sys_seconds date, const RecordingDateFormat& format) {
    const auto calendar = icutext::calendar(format);
    return calendar ? dayStartIn(*calendar, date) : date;
}

QString sectionTitle(std::chrono::sys_seconds dayStart, std::chrono::sys_seconds now, const RecordingDateFormat& format) {
    const auto calendar = icutext::calendar(format);
    if (calendar) {
        const auto day = dayStartIn(*calendar, dayStart);
        const auto today = dayStartIn(*calendar, now);
        if (day == today) return QStringLiteral("Today");
        UErrorCode status = U_ZERO_ERROR;
        calendar->setTime(icutext::toUDate(today), status);
        // Steps back one calendar day, not 24 hours, so a clock change does not matter. The result
        // still needs dayStartIn: if today began at 01:00 because midnight was skipped, this gives
        // 01:00 yesterday, while that day began at 00:00.
        calendar->add(UCAL_DATE, -1, status);
        const UDate yesterday = calendar->getTime(status);
        if (U_SUCCESS(status) && day == dayStartIn(*calendar, icutext::fromUDate(yesterday))) return QStringLiteral("Yesterday");
        // The extended year runs on across eras, so this one number is enough to tell years apart.
        if (extendedYear(*calendar, dayStart) != extendedYear(*calendar, now))
            return formatRecordingDate(dayStart, kDayOfOtherYearSkeleton, format);
    }
    return formatRecordingDate(dayStart, kDaySkeleton, format);
}

std::vector<RecordingSection> groupRecordingsByDay(std::vector<RecordingSummary> recordings,
                                                   std::chrono::sys_seconds now, const RecordingDateFormat& format) {
    std::stable_sort(recordings.begin(), recordings.end(), isListedBefore);
    std::vector<RecordingSection> sections;
    const auto calendar = icutext::calendar(format);
    for (RecordingSummary& recording : recordings) {
        const auto day = calendar ? dayStartIn(*calendar, recording.createdAt) : recording.createdAt;
        if (sections.empty() || sections.back().id != day) sections.push_back({day, {}, {}});
        sections.back().recordings.push_back(std::move(recording));
    }
    for (RecordingSection& section : sections) section.title = sectionTitle(section.id, now, format);
    return sections;
}

}  // namespace norvale
