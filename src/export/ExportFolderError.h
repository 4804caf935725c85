#pragma once
// Why a chosen export folder was not remembered, with the user's words.

#include <QString>

namespace norvale {

enum class ExportFolderError {
    insideSessionsFolder,   // the folder is the recordings folder's "Sessions" or lies inside it
    couldNotSave,           // no bookmark could be made of it
};

QString description(ExportFolderError error);
QString recoverySuggestion(ExportFolderError error);

}  // namespace norvale
