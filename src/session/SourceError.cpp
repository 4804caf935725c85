/*
 * Supplies the alert texts for a SourceError and converts a platform content failure into one. The
 * platform's own wording travels in `text` and comes out as the recovery suggestion, while the
 * description stays a fixed sentence.
 */
#include "session/SourceError.h"

namespace norvale {

QString description(const SourceError& error) {
    switch (error.code) {
    case SourceError::Code::contentUnavailable: return QStringLiteral("Couldn’t get the list of screens and windows.");
    case SourceError::Code::screenRecordingNotAllowed: return QStringLiteral("Norvale isn’t allowed to record the screen.");
    case SourceError::Code::displayUnavailable: return QStringLiteral("That display is no longer connected.");
    case SourceError::Code::windowUnavailable: return QStringLiteral("That window is no longer open.");
    case SourceError::Code::regionUnavailable:
        return QStringLiteral("The selected area is no longer on a connected display.");
    }
    // Reached only by a value outside the enumerators; the switch has no default label, so
    // compilers can warn when a new code lacks a text.
    return {};
}

QString recoverySuggestion(const SourceError& error) {
    switch (error.code) {
    case SourceError::Code::contentUnavailable: return error.text;
    case SourceError::Code::screenRecordingNotAllowed:
        return QStringLiteral("Check that Norvale can connect to the X display (the DISPLAY variable and the X server’s "
                              "access control), or allow screen sharing when the desktop portal asks, then relaunch Norvale.");
    // These three share one piece of advice, because the remembered source is gone and only a new
    // choice helps.
    case SourceError::Code::displayUnavailable:
    case SourceError::Code::windowUnavailable:
    case SourceError::Code::regionUnavailable: return QStringLiteral("Choose what to record again.");
    }
    return {};
}

SourceError sourceError(const platform::ContentError& error) {
    // A refusal needs different advice from other failures, so it is singled out and the
    // platform's text is dropped.
    if (error.code == platform::ContentError::Code::userDeclined) {
        return SourceError::of(SourceError::Code::screenRecordingNotAllowed);
    }
    return SourceError::contentUnavailable(platform::description(error));
}

}  // namespace norvale
