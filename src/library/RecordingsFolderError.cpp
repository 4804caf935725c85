/*
 * Maps each reason for having no recordings folder to two texts for the user: what happened and
 * what to do about it.
 */
#include "library/RecordingsFolderError.h"

namespace norvale {

QString description(RecordingsFolderError error) {
    switch (error) {
    case RecordingsFolderError::notChosen: return QStringLiteral("There’s no folder for recordings.");
    case RecordingsFolderError::couldNotCreate: return QStringLiteral("Norvale couldn’t make its folder there.");
    case RecordingsFolderError::couldNotSave: return QStringLiteral("Norvale couldn’t remember this folder.");
    }
    // Reached only by a value outside the enumeration. Leaving out a default case lets compilers
    // warn when a new reason has no text.
    return {};
}

QString recoverySuggestion(RecordingsFolderError error) {
    switch (error) {
    case RecordingsFolderError::notChosen: return QStringLiteral("Choose one in Settings › Storage.");
    case RecordingsFolderError::couldNotCreate:
    case RecordingsFolderError::couldNotSave: return QStringLiteral("Choose another folder.");
    }
    return {};
}

}  // namespace norvale
