#pragma once
// What the take coordinator may ask of the application's windows. AppWindows is the one
// implementation; tests of the coordinator put a fake in its place. GUI thread only.

#include "session/AppAlert.h"
#include "session/SessionFolder.h"
#include "session/SettingsPane.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace norvale {

class AppWindowPresenting {
public:
    virtual ~AppWindowPresenting() = default;

    // The folder of every open editor.
    virtual std::vector<SessionFolder> openSessionFolders() const = 0;
    // Any editor, or the recordings, settings or onboarding window, is open.
    virtual bool hasOpenWindows() const = 0;
    // Some open editor is exporting.
    virtual bool hasActiveExport() const = 0;
    // Cancels the exports of the open editors one after the other, each awaited.
    virtual QCoro::Task<void> cancelExports() = 0;

    virtual void openEditor(const SessionFolder& folder, std::optional<AppAlert> alert = std::nullopt) = 0;
    virtual void showRecordings(std::function<void(const SessionFolder&)> onOpen) = 0;
    // Shows the settings, on `pane` when given (none keeps the pane last shown); `onClose` runs
    // once, when the window next closes, unless a later call replaces it.
    virtual void showSettings(std::optional<SettingsPane> pane = std::nullopt,
                              std::function<void()> onClose = nullptr) = 0;

    virtual std::function<bool()> mayPreviewCamera() const = 0;
    virtual void setMayPreviewCamera(std::function<bool()> mayPreviewCamera) = 0;

    virtual void showOnboarding(std::function<void()> onFinish = nullptr) = 0;
    // Presents the alert application-modally.
    virtual void present(const AppAlert& alert) = 0;
    // Stops the settings window's camera preview at once; completes once the preview has let
    // the camera go (at once without a preview).
    virtual QCoro::Task<> stopCameraPreview() = 0;
};

}  // namespace norvale
