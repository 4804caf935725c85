/*
 * Supplies the parts of an alert for one error: what happened, why, and what to do about it. The
 * three functions switch on the code independently, so a new code needs a description here, while
 * the reason and the suggestion default to nothing.
 */
#include "recording/RecordingError.h"

#include "session/SourceError.h"

namespace norvale {

namespace {
const QString kFreeDiskSpace = QStringLiteral("Check that your computer has free disk space, then try again.");
}  // namespace

QString description(const RecordingError& error) {
    using Code = RecordingError::Code;
    switch (error.code) {
    case Code::captureFailed: return QStringLiteral("Screen capture couldn’t start.");
    // The payload goes inside the sentence: "screen.mov" gives "Couldn’t create screen.mov."
    case Code::couldNotCreateFile: return QStringLiteral("Couldn’t create ") + error.text + QStringLiteral(".");
    case Code::couldNotSaveSession: return QStringLiteral("Couldn’t save the recording’s details.");
    case Code::alreadyPrepared: return QStringLiteral("This recording has already started.");
    case Code::notStarted: return QStringLiteral("The recording stopped before it started.");
    case Code::screenRecordingNotAllowed: return QStringLiteral("Norvale isn’t allowed to record the screen.");
    case Code::screenNotSaved: return QStringLiteral("The screen recording couldn’t be saved.");
    }
    return {};
}

std::optional<QString> failureReason(const RecordingError& error) {
    using Code = RecordingError::Code;
    switch (error.code) {
    case Code::captureFailed:
    // The payload is passed on unchanged, so an empty text yields an empty string, not nullopt.
    case Code::couldNotSaveSession: return error.text;
    default: return std::nullopt;
    }
}

std::optional<QString> recoverySuggestion(const RecordingError& error) {
    using Code = RecordingError::Code;
    switch (error.code) {
    case Code::couldNotCreateFile:
    case Code::screenNotSaved: return kFreeDiskSpace;
    // This calls the overload for source errors, not this function again, so a change of wording
    // there shows up here too.
    case Code::screenRecordingNotAllowed:
        // The picker's refusal gives the same words.
        return recoverySuggestion(SourceError::of(SourceError::Code::screenRecordingNotAllowed));
    default: return std::nullopt;
    }
}

}  // namespace norvale
