/*
 * Turns a rename error into the user's words; one without a file error reads as still being
 * recorded.
 */
#include "library/RecordingRenameError.h"

namespace norvale {

QString description(const RecordingRenameError& error) {
    if (error.code == RecordingRenameError::Code::beingRecorded || !error.fileError)
        return QStringLiteral("The recording is still being recorded.");
    return QString::fromStdString(description(*error.fileError));
}

}  // namespace norvale
