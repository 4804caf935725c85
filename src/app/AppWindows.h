#pragma once
// The application's registry of ordinary windows: one editor per session folder, the
// recordings window, the settings window and the onboarding window. Windows are made by the
// factories it is given (each window's subsystem supplies one) and kept once made, except
// editors, which leave the registry when they close. It keeps the activation policy: regular
// while any of its windows is open, accessory once the last one closed. GUI thread only; every
// callback it installs holds it weakly, so one that fires after the registry is gone does
// nothing.

#include "app/AppWindowPresenting.h"
#include "app/ManagedWindow.h"
#include "app/SessionWindows.h"

#include <QObject>
#include <QPoint>

#include <memory>
#include <string>

namespace norvale {

class AppSettings;

enum class ActivationPolicy { regular, accessory };

class AppWindows : public QObject, public AppWindowPresenting {
    Q_OBJECT
public:
    struct Factories {
        std::function<std::unique_ptr<ManagedEditorWindow>(const SessionFolder&)> makeEditor;
        std::function<std::unique_ptr<ManagedRecordingsWindow>()> makeRecordings;
        // Given the sessions in use (held weakly) for its storage pane.
        std::function<std::unique_ptr<ManagedSettingsWindow>(std::function<std::vector<SessionFolder>()> sessionsInUse)>
            makeSettings;
        std::function<std::unique_ptr<ManagedOnboardingWindow>()> makeOnboarding;
    };
    // What the registry asks of the recordings library.
    struct Library {
        // The title the user gave the recording in that folder, if any.
        std::function<std::optional<std::string>(const SessionFolder&)> customTitle;
        // Re-reads one folder after its editor changed it.
        std::function<void(const SessionFolder&)> reload;
    };
    // The platform's side of the activation policy: on this desktop a seam that does nothing
    // by default; the registry keeps the policy itself.
    struct Activation {
        std::function<void(ActivationPolicy)> setPolicy;
        std::function<void()> activate;
    };

    // Distance from one editor window's top-left corner to the next one's.
    static constexpr int kCascadeStep = 24;

    AppWindows(AppSettings& settings, Factories factories, Library library = {}, Activation activation = {});
    ~AppWindows() override;

    std::vector<SessionFolder> openSessionFolders() const override;
    bool hasOpenWindows() const override;
    bool hasActiveExport() const override;
    QCoro::Task<void> cancelExports() override;
    void openEditor(const SessionFolder& folder, std::optional<AppAlert> alert = std::nullopt) override;
    void showRecordings(std::function<void(const SessionFolder&)> onOpen) override;
    void showSettings(std::optional<SettingsPane> pane = std::nullopt, std::function<void()> onClose = nullptr) override;
    std::function<bool()> mayPreviewCamera() const override { return m_mayPreviewCamera; }
    void setMayPreviewCamera(std::function<bool()> mayPreviewCamera) override;
    void showOnboarding(std::function<void()> onFinish = nullptr) override;
    void present(const AppAlert& alert) override;
    QCoro::Task<> stopCameraPreview() override;

    ActivationPolicy activationPolicy() const { return m_policy; }
    bool isRecordingsOpen() const { return m_isRecordingsOpen; }
    bool isSettingsOpen() const { return m_isSettingsOpen; }
    bool isOnboardingOpen() const { return m_isOnboardingOpen; }
    ManagedEditorWindow* editor(const SessionFolder& folder) const { return m_editors.find(folder); }
    size_t editorCount() const { return m_editors.controllers.size(); }
    ManagedRecordingsWindow* recordingsWindow() const { return m_recordingsWindow.get(); }
    ManagedSettingsWindow* settingsWindow() const { return m_settingsWindow.get(); }
    ManagedOnboardingWindow* onboardingWindow() const { return m_onboardingWindow.get(); }

private:
    void becomeRegular();
    void reevaluatePolicy();
    void setPolicy(ActivationPolicy policy);

    AppSettings& m_settings;   // not owned; the application's, outlives this
    const Factories m_factories;
    const Library m_library;
    const Activation m_activation;
    SessionWindows<ManagedEditorWindow> m_editors;
    std::unique_ptr<ManagedRecordingsWindow> m_recordingsWindow;
    std::unique_ptr<ManagedSettingsWindow> m_settingsWindow;
    std::function<void()> m_settingsOnClose;
    std::unique_ptr<ManagedOnboardingWindow> m_onboardingWindow;
    bool m_isRecordingsOpen = false;
    bool m_isSettingsOpen = false;
    bool m_isOnboardingOpen = false;
    std::function<bool()> m_mayPreviewCamera = [] { return true; };
    ActivationPolicy m_policy = ActivationPolicy::accessory;
};

}  // namespace norvale
