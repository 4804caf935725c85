#pragma once
// One recording as the library lists it: a value made from a session folder and its manifest,
// with the texts the recordings window and the menus show, read aloud and search. Built off the
// GUI thread and handed to it whole; pure functions, any thread.

#include "library/RecordingTitles.h"
#include "session/SessionFolder.h"
#include "session/SessionManifest.h"

#include <QLocale>
#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

// The identity of a session folder among recordings and in the thumbnail cache: its lexically
// normal path with one trailing "/" removed, so "a/b/" and "a/./b" are one recording.
std::string folderKey(const SessionFolder& folder);

// What a take recorded: "Display", "Region 640 × 360", "Window “Notes”" (just "Window" for a
// blank title), "Space".
QString sourceDescription(const SessionManifest::Source& source);

struct RecordingSummary {
    enum class Status { edited, exported, recovered, missingScreen };

    SessionFolder folder;
    std::chrono::sys_seconds createdAt{};
    QString title;                         // never empty: the custom title or the default one
    std::optional<QString> customTitle;    // the cleaned stored title
    std::optional<double> duration;        // seconds
    QString source;                        // sourceDescription of the manifest's source
    std::optional<Status> status;          // none for an ordinary finished recording
    std::optional<SessionManifest::Export> lastExport;
    std::optional<QString> lastExportedFileName;
    QString dateText;                      // day, abbreviated month, year, hour and minute
    QString timeText;                      // hour and minute
    std::vector<QString> searchableText;   // what the library's search looks in

    // `screenMissing` matters only for a recovered manifest: whether its screen cannot be shown.
    static RecordingSummary make(const SessionFolder& folder, const SessionManifest& manifest, bool screenMissing,
                                 const RecordingDateFormat& format);

    std::string id() const { return folderKey(folder); }
    bool hasExport() const { return lastExport.has_value() || lastExportedFileName.has_value(); }
    // Title, date, duration in words, source and status, joined by ", ".
    QString spokenDescription(const QLocale& locale = QLocale()) const;

    // Every field counts: two summaries of one folder with other date texts differ.
    friend bool operator==(const RecordingSummary&, const RecordingSummary&) = default;
};

// "Edited", "Exported", "Recovered", "Missing screen".
QString label(RecordingSummary::Status status);

}  // namespace norvale
