/*
 * Maps each error to two texts, what happened and what to do next, which a caller can join into
 * one message; the empty string after each switch is reached only by a value outside the
 * enumeration.
 */
#include "export/ExportFolderError.h"

namespace norvale {

QString description(ExportFolderError error) {
    switch (error) {
    case ExportFolderError::insideSessionsFolder: return QStringLiteral("Exports can’t be saved in the recordings folder.");
    case ExportFolderError::couldNotSave: return QStringLiteral("Norvale couldn’t remember this folder.");
    }
    return {};
}

QString recoverySuggestion(ExportFolderError error) {
    switch (error) {
    case ExportFolderError::insideSessionsFolder:
        return QStringLiteral("Clean-up deletes recordings there, and anything saved with them. Choose another folder.");
    case ExportFolderError::couldNotSave: return QStringLiteral("Choose the folder again, or choose another one.");
    }
    return {};
}

}  // namespace norvale
