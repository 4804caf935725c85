#include "app/PermissionsSystem.h"

#include "platform/camera/CameraBackend.h"
#include "platform/x11/XcbConnection.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QTimer>

namespace norvale {

namespace {

bool displayAnswers() {
    auto connection = platform::XcbConnection::open();
    return connection && !connection->hasError();
}

// Our own executable as the kernel knows it: argv[0] may be relative or name another program.
QString ownExecutable() {
    const QString target = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return target.isEmpty() ? QCoreApplication::applicationFilePath() : target;
}

}  // namespace

PermissionsSystem PermissionsSystem::live(std::shared_ptr<platform::CameraBackend> cameras, RelaunchHooks hooks) {
    PermissionsSystem system;
    system.hasScreenCaptureAccess = displayAnswers;
    system.requestScreenCaptureAccess = displayAnswers;
    system.captureAuthorization = [cameras](MediaType type) {
        if (type == MediaType::audio || !cameras) return AuthorizationStatus::authorized;
        // Without a camera there is nothing to allow yet: the question stays open until one
        // is connected, and a machine without a camera is never told its camera is allowed.
        switch (cameras->access()) {
        case platform::CameraAccess::granted: return AuthorizationStatus::authorized;
        case platform::CameraAccess::denied: return AuthorizationStatus::denied;
        case platform::CameraAccess::noNodes: return AuthorizationStatus::notDetermined;
        }
        return AuthorizationStatus::notDetermined;
    };
    system.requestCaptureAccess = [cameras](MediaType type) -> QCoro::Task<bool> {
        // Nothing asks the user here: access is what the device files allow.
        if (type == MediaType::audio || !cameras) co_return true;
        co_return cameras->access() == platform::CameraAccess::granted;
    };
    system.open = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    system.relaunch = [hooks]() -> QCoro::Task<platform::Expected<void, QString>> {
        if (hooks.beforeRelaunch) hooks.beforeRelaunch();
        // Without this launch's arguments: the URL that started it has run already.
        if (!QProcess::startDetached(ownExecutable(), {})) {
            if (hooks.afterFailedRelaunch) hooks.afterFailedRelaunch();
            co_return platform::unexpected(QStringLiteral("The new instance didn’t start."));
        }
        // The normal way out, so a take in progress is finished first.
        QTimer::singleShot(0, qApp, [quit = hooks.quit] { quit ? quit() : QCoreApplication::quit(); });
        co_return platform::Expected<void, QString>();
    };
    return system;
}

}  // namespace norvale
