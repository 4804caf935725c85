#pragma once
// Why there is no recordings folder to use, with the user's words.

#include <QString>

namespace norvale {

enum class RecordingsFolderError {
    notChosen,        // no folder was ever chosen
    couldNotCreate,   // the "Norvale" folder could not be made in the chosen one
    couldNotSave,     // the chosen folder could not be remembered
};

QString description(RecordingsFolderError error);
QString recoverySuggestion(RecordingsFolderError error);

}  // namespace norvale
