/*
 * Turns a camera failure into the sentence shown to the user and, where there is something the
 * user can do, a second sentence of advice.
 */
#include "camera/CameraCaptureError.h"

namespace norvale {

// Only cameraUnavailable uses the name, which opens its sentence. The switch has no default, so
// compilers can warn about an unhandled code; a value outside the enum gives an empty string.
QString description(const CameraCaptureError& error) {
    using Code = CameraCaptureError::Code;
    switch (error.code) {
    case Code::cameraUnavailable: return error.name + QStringLiteral(" can’t be used right now.");
    case Code::notAuthorized: return QStringLiteral("Norvale doesn’t have access to the camera.");
    case Code::noCamera: return QStringLiteral("No camera is connected.");
    case Code::configurationFailed: return QStringLiteral("The camera couldn’t be set up.");
    case Code::didNotStart: return QStringLiteral("The camera didn’t start.");
    }
    return {};
}

std::optional<QString> recoverySuggestion(const CameraCaptureError& error) {
    using Code = CameraCaptureError::Code;
    switch (error.code) {
    case Code::cameraUnavailable: return QStringLiteral("Another app may be using it.");
    case Code::notAuthorized:
        return QStringLiteral("Get access to the video devices (for example by joining the video group), then relaunch Norvale.");
    // None means there is no advice to show, as distinct from an empty text.
    default: return std::nullopt;
    }
}

}  // namespace norvale
