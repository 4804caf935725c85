#pragma once
// A recording that could not be deleted, with the user's words.

#include <QString>

namespace norvale {

struct SessionCleanupError {
    QString folderName;   // the folder's name, or the recording's title when the user chose it
    QString reason;       // the file system's words
    friend bool operator==(const SessionCleanupError&, const SessionCleanupError&) = default;
};

// "Couldn’t delete the recording “<name>”."
QString description(const SessionCleanupError& error);
// The reason.
QString recoverySuggestion(const SessionCleanupError& error);

}  // namespace norvale
