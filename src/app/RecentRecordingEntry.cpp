/*
 * Builds the display texts of a recent recording from its library summary alone, without looking
 * anything up or keeping state.
 */
#include "app/RecentRecordingEntry.h"

#include "session/Formatters.h"

namespace norvale {

QString recordingDateAndLength(const RecordingSummary& summary) {
    if (!summary.duration) return summary.dateText;
    // A duration of 65 seconds gives the date followed by " · 1:05".
    return summary.dateText + QStringLiteral(" · ") + formatClock(*summary.duration, false);
}

RecentRecordingEntry RecentRecordingEntry::make(const RecordingSummary& summary) {
    using Status = RecordingSummary::Status;
    const bool recovered = summary.status == Status::recovered || summary.status == Status::missingScreen;
    return {summary.folder, summary.title, recordingDateAndLength(summary),
            recovered ? std::optional<QString>(QStringLiteral("Recovered")) : std::nullopt};
}

}  // namespace norvale
