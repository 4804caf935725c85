/*
 * Builds the two user-facing texts of a failed deletion from the error's stored strings.
 */
#include "library/SessionCleanupError.h"

namespace norvale {

QString description(const SessionCleanupError& error) {
    return QStringLiteral("Couldn’t delete the recording “%1”.").arg(error.folderName);
}

QString recoverySuggestion(const SessionCleanupError& error) { return error.reason; }

}  // namespace norvale
