/*
 * Carries a failure as a code plus, for one code, the camera's name. The factories build each
 * case, and the free functions derive the texts from it.
 */
#pragma once
// Why the camera could not be started, with the user's texts beside the cases.

#include <QString>

#include <optional>

namespace norvale {

struct CameraCaptureError {
    enum class Code { cameraUnavailable, notAuthorized, noCamera, configurationFailed, didNotStart };
    Code code = Code::didNotStart;
    QString name;   // cameraUnavailable only

    // Takes the name by value and moves it in; the other factories leave it empty.
    static CameraCaptureError cameraUnavailable(QString name) { return {Code::cameraUnavailable, std::move(name)}; }
    static CameraCaptureError notAuthorized() { return {Code::notAuthorized, {}}; }
    static CameraCaptureError noCamera() { return {Code::noCamera, {}}; }
    static CameraCaptureError configurationFailed() { return {Code::configurationFailed, {}}; }
    static CameraCaptureError didNotStart() { return {Code::didNotStart, {}}; }

    // The name counts only for cameraUnavailable: two such errors for different cameras differ,
    // while two notAuthorized errors are equal whatever their names hold.
    friend bool operator==(const CameraCaptureError& a, const CameraCaptureError& b) {
        return a.code == b.code && (a.code != Code::cameraUnavailable || a.name == b.name);
    }
};

QString description(const CameraCaptureError& error);
std::optional<QString> recoverySuggestion(const CameraCaptureError& error);

}  // namespace norvale
