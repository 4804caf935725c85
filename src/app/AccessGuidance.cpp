/*
 * Picks the guidance by a switch on the kind: the screen and microphone texts are fixed here,
 * while the camera's is empty if its error has no suggestion.
 */
#include "app/AccessGuidance.h"

#include "camera/CameraCaptureError.h"

namespace norvale {

QString accessGuidance(Permissions::Kind kind) {
    switch (kind) {
    case Permissions::Kind::screen:
        return QStringLiteral("Norvale records the screen of an X11 session. Log in to one, then relaunch Norvale.");
    case Permissions::Kind::microphone:
        return QStringLiteral("Check that the sound server is running and lets Norvale connect, then relaunch Norvale.");
    case Permissions::Kind::camera:
        // The camera's own error gives the same words.
        return recoverySuggestion(CameraCaptureError::notAuthorized()).value_or(QString());
    }
    // Reached only by a value outside the cases above.
    return {};
}

}  // namespace norvale
