#pragma once
// The one observable model of privacy access: screen recording (needed by every take), the
// microphone and the camera. Reads access through a PermissionsSystem, asks for it, notices
// screen access that appeared while running (capture then needs a relaunch) and relaunches.
// Each property's signal fires only on a real change. GUI thread only.

#include "app/PermissionsSystem.h"
#include "platform/core/UserDefaults.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace norvale {

struct PermissionsError {
    enum class Code { relaunchFailed };
    Code code = Code::relaunchFailed;
    QString reason;   // never shown to the user
    friend bool operator==(const PermissionsError&, const PermissionsError&) = default;
};
QString description(const PermissionsError& error);
QString recoverySuggestion(const PermissionsError& error);

class Permissions final : public QObject {
    Q_OBJECT
public:
    enum class Kind { screen, microphone, camera };
    enum class Status { notDetermined, granted, denied };
    enum class RelaunchPrompt { none, required, offered };

    static constexpr Kind kAllKinds[] = {Kind::screen, Kind::microphone, Kind::camera};
    static constexpr const char* kHasRequestedScreenCaptureAccessKey = "hasRequestedScreenCaptureAccess";
    static QString displayName(Kind kind);   // "Screen Recording", "Microphone", "Camera"
    static QString caseName(Kind kind);      // "screen", "microphone", "camera"

    // `defaults` outlives the model.
    Permissions(PermissionsSystem system, platform::UserDefaults& defaults, QObject* parent = nullptr);

    Status screen() const { return m_screen; }
    Status microphone() const { return m_microphone; }
    Status camera() const { return m_camera; }
    bool needsRelaunchForScreenRecording() const { return m_needsRelaunchForScreenRecording; }
    bool hasSentUserToGrantScreenRecording() const { return m_hasSentUserToGrantScreenRecording; }
    bool isRelaunching() const { return m_isRelaunching; }
    const std::optional<PermissionsError>& relaunchError() const { return m_relaunchError; }
    RelaunchPrompt relaunchPrompt() const;

    Status status(Kind kind) const;
    QCoro::Task<> request(Kind kind);
    void openSystemSettings(Kind kind);
    void refresh();
    void relaunch();

signals:
    void screenChanged();
    void microphoneChanged();
    void cameraChanged();
    void needsRelaunchForScreenRecordingChanged();
    void hasSentUserToGrantScreenRecordingChanged();
    void isRelaunchingChanged();
    void relaunchErrorChanged();
    void relaunchPromptChanged();

private:
    void requestScreenRecording();
    // The system settings page for a kind; this desktop has no such page.
    std::optional<QUrl> settingsLink(Kind kind) const;
    static Status mapped(PermissionsSystem::AuthorizationStatus status);
    static QCoro::Task<> runRelaunch(QPointer<Permissions> self, PermissionsSystem system);
    template <class T, class Signal>
    void assign(T& field, T value, Signal signal);

    const PermissionsSystem m_system;
    platform::UserDefaults& m_defaults;   // not owned; outlives this
    const bool m_hadScreenAccessAtLaunch;
    Status m_screen = Status::notDetermined;
    Status m_microphone = Status::notDetermined;
    Status m_camera = Status::notDetermined;
    bool m_needsRelaunchForScreenRecording = false;
    bool m_hasSentUserToGrantScreenRecording = false;
    bool m_isRelaunching = false;
    std::optional<PermissionsError> m_relaunchError;
};

}  // namespace norvale
