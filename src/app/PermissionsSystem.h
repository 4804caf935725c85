#pragma once
// Every question the privacy-access model puts to the system, as closures, so the model runs
// unchanged against substitutes. All of them are called on the GUI thread.

#include "platform/core/Expected.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace norvale {

namespace platform {
class CameraBackend;
}

struct PermissionsSystem {
    enum class MediaType { audio, video };
    enum class AuthorizationStatus { notDetermined, restricted, denied, authorized };
    // What the application shell does around a relaunch: before it, let go of the single-instance
    // socket and turn the global shortcuts off; after a failed one, take the shortcuts back; after
    // the new instance started, quit as the user's Quit does (an export is not cancelled unasked).
    struct RelaunchHooks {
        std::function<void()> beforeRelaunch;
        std::function<void()> afterFailedRelaunch;
        std::function<void()> quit;   // QCoreApplication::quit() when not given
    };

    std::function<bool()> hasScreenCaptureAccess;
    std::function<bool()> requestScreenCaptureAccess;
    std::function<AuthorizationStatus(MediaType)> captureAuthorization;
    std::function<QCoro::Task<bool>(MediaType)> requestCaptureAccess;
    std::function<void(const QUrl&)> open;
    // Starts a new instance and quits this one the normal way; the error's text when it could
    // not start.
    std::function<QCoro::Task<platform::Expected<void, QString>>()> relaunch;

    // On this desktop: the screen is granted when an X display answers; the microphone is always
    // granted; the camera is denied when capture nodes exist and every one refuses to open.
    static PermissionsSystem live(std::shared_ptr<platform::CameraBackend> cameras, RelaunchHooks hooks = {});
};

}  // namespace norvale
