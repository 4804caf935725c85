/*
 * Keeps a cached status for the screen, microphone and camera, and derives from it whether a
 * relaunch is required or merely offered. Access is read back into the cache by refresh(), which
 * runs at construction, when the application becomes active and after the system has been asked.
 * Writes to the cached state go through assign(), which emits the field's signal and, if the
 * derived prompt moved with it, relaunchPromptChanged. The coroutines hold a QPointer because the
 * model may be destroyed while they wait.
 */
#include "app/Permissions.h"

#include "platform/core/Logger.h"

#include <QGuiApplication>
#include <QPointer>

namespace norvale {

QString description(const PermissionsError&) { return QStringLiteral("Norvale couldn’t relaunch."); }
QString recoverySuggestion(const PermissionsError&) { return QStringLiteral("Quit Norvale and open it again."); }

QString Permissions::displayName(Kind kind) {
    switch (kind) {
    case Kind::screen: return QStringLiteral("Screen Recording");
    case Kind::microphone: return QStringLiteral("Microphone");
    case Kind::camera: return QStringLiteral("Camera");
    }
    return {};
}

QString Permissions::caseName(Kind kind) {
    switch (kind) {
    case Kind::screen: return QStringLiteral("screen");
    case Kind::microphone: return QStringLiteral("microphone");
    case Kind::camera: return QStringLiteral("camera");
    }
    return {};
}

// The launch-time reading comes from m_system, so m_system must stay declared before
// m_hadScreenAccessAtLaunch: members are initialised in declaration order.
Permissions::Permissions(PermissionsSystem system, platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_system(std::move(system)), m_defaults(defaults), m_hadScreenAccessAtLaunch(m_system.hasScreenCaptureAccess()) {
    refresh();
    // Coming back to the application (from the system's settings, typically) reads access anew.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) refresh();
        });
    }
}

// Stores a value and emits only if it differs. The prompt is computed before and after the write,
// so no caller has to know which fields it depends on. The field already holds the new value when
// its signal fires, so slots can read it through the getters.
template <class T, class Signal>
void Permissions::assign(T& field, T value, Signal signal) {
    if (field == value) return;
    const RelaunchPrompt before = relaunchPrompt();
    field = std::move(value);
    emit(this->*signal)();
    if (relaunchPrompt() != before) emit relaunchPromptChanged();
}

// The order of the tests matters: access gained while running makes the screen status granted as
// well, and testing that first would hide the required relaunch.
Permissions::RelaunchPrompt Permissions::relaunchPrompt() const {
    if (m_needsRelaunchForScreenRecording) return RelaunchPrompt::required;
    if (m_screen == Status::granted) return RelaunchPrompt::none;
    if (m_hasSentUserToGrantScreenRecording) return RelaunchPrompt::offered;
    return RelaunchPrompt::none;
}

Permissions::Status Permissions::status(Kind kind) const {
    switch (kind) {
    case Kind::screen: return m_screen;
    case Kind::microphone: return m_microphone;
    case Kind::camera: return m_camera;
    }
    return Status::notDetermined;
}

// A restricted device counts as denied, as does a value outside the enumeration.
Permissions::Status Permissions::mapped(PermissionsSystem::AuthorizationStatus status) {
    switch (status) {
    case PermissionsSystem::AuthorizationStatus::authorized: return Status::granted;
    case PermissionsSystem::AuthorizationStatus::notDetermined: return Status::notDetermined;
    case PermissionsSystem::AuthorizationStatus::restricted:
    case PermissionsSystem::AuthorizationStatus::denied: return Status::denied;
    }
    return Status::denied;
}

void Permissions::refresh() {
    const bool access = m_system.hasScreenCaptureAccess();
    // The system answers only yes or no for the screen; this stored flag tells a refusal from
    // never having asked.
    const bool asked = m_defaults.boolValue(kHasRequestedScreenCaptureAccessKey).value_or(false);
    assign(m_screen, access ? Status::granted : (asked ? Status::denied : Status::notDetermined), &Permissions::screenChanged);
    // Access counts as new only if it was absent at launch. After the user was sent to grant it,
    // the prompt goes from offered to none when the screen status is written, then to required
    // here, with a signal for each step.
    assign(m_needsRelaunchForScreenRecording, access && !m_hadScreenAccessAtLaunch, &Permissions::needsRelaunchForScreenRecordingChanged);
    assign(m_microphone, mapped(m_system.captureAuthorization(PermissionsSystem::MediaType::audio)), &Permissions::microphoneChanged);
    assign(m_camera, mapped(m_system.captureAuthorization(PermissionsSystem::MediaType::video)), &Permissions::cameraChanged);
}

// Screen requests take their own path. A device already denied goes to the settings instead of
// being asked again, and one already decided is just read afresh.
QCoro::Task<> Permissions::request(Kind kind) {
    if (kind == Kind::screen) {
        requestScreenRecording();
        co_return;
    }
    if (status(kind) == Status::denied) {
        openSystemSettings(kind);
        co_return;
    }
    const auto type = kind == Kind::microphone ? PermissionsSystem::MediaType::audio : PermissionsSystem::MediaType::video;
    QPointer<Permissions> self(this);
    if (m_system.captureAuthorization(type) == PermissionsSystem::AuthorizationStatus::notDetermined) {
        // The function is copied into the coroutine's frame so that it outlives the model if that
        // is destroyed during the wait; `self` is then tested before any member is touched.
        auto ask = m_system.requestCaptureAccess;
        co_await ask(type);
        if (!self) co_return;
    }
    refresh();
}

void Permissions::requestScreenRecording() {
    // Read before the flag is set, otherwise the first request would look like a repeat. A first
    // refusal stops at the system's own request; a second one goes on to the settings. With the
    // flag stored, the closing refresh() reports a refusal as denied.
    const bool askedBefore = m_defaults.boolValue(kHasRequestedScreenCaptureAccessKey).value_or(false);
    m_defaults.set(kHasRequestedScreenCaptureAccessKey, true);
    assign(m_hasSentUserToGrantScreenRecording, true, &Permissions::hasSentUserToGrantScreenRecordingChanged);
    const bool granted = m_system.requestScreenCaptureAccess();
    if (!granted && askedBefore) openSystemSettings(Kind::screen);
    refresh();
}

std::optional<QUrl> Permissions::settingsLink(Kind) const { return std::nullopt; }

void Permissions::openSystemSettings(Kind kind) {
    // Set before the link is looked up, so the relaunch offer does not depend on a page being
    // found.
    if (kind == Kind::screen) assign(m_hasSentUserToGrantScreenRecording, true, &Permissions::hasSentUserToGrantScreenRecordingChanged);
    const std::optional<QUrl> link = settingsLink(kind);
    if (!link) {
        platform::logError(lcApp(), QStringLiteral("No System Settings link for %1").arg(caseName(kind)));
        return;
    }
    m_system.open(*link);
}

// Calls made while a relaunch is under way are ignored. An earlier error is cleared first, so a
// new attempt starts without it.
void Permissions::relaunch() {
    if (m_isRelaunching) return;
    assign(m_isRelaunching, true, &Permissions::isRelaunchingChanged);
    assign(m_relaunchError, std::optional<PermissionsError>(), &Permissions::relaunchErrorChanged);
    runRelaunch(QPointer<Permissions>(this), m_system);
}

// Static, with its own copy of the system functions, so nothing in the frame depends on the model
// surviving the wait. On success the relaunching state stays set, which keeps further calls out
// until the process ends.
QCoro::Task<> Permissions::runRelaunch(QPointer<Permissions> self, PermissionsSystem system) {
    auto result = co_await system.relaunch();
    if (result || !self) co_return;   // on success the process is on its way out
    platform::logError(lcApp(), QStringLiteral("Couldn’t relaunch: %1").arg(result.error()));
    // The error is stored before the relaunching state is dropped, so a slot on
    // isRelaunchingChanged already finds the reason.
    self->assign(self->m_relaunchError, std::optional<PermissionsError>(PermissionsError{PermissionsError::Code::relaunchFailed, result.error()}),
                 &Permissions::relaunchErrorChanged);
    self->assign(self->m_isRelaunching, false, &Permissions::isRelaunchingChanged);
}

}  // namespace norvale
