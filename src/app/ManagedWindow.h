#pragma once
// What the window registry needs of the windows it opens. Each window's controller implements
// the interface of its kind; the registry makes them through factories and sets the callbacks
// below before it shows them. GUI thread only.

#include "session/SessionFolder.h"
#include "session/SettingsPane.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace norvale {

class ManagedWindow {
public:
    virtual ~ManagedWindow() = default;
    // The controller's window; none for a controller that has not made one.
    virtual QWidget* window() = 0;
    // Shows the window in front (the default shows, raises and activates window()).
    virtual void showWindow();

    // Run by the controller after its window closed; set by the registry.
    std::function<void()> onClose;
};

class ManagedEditorWindow : public ManagedWindow {
public:
    virtual SessionFolder folder() const = 0;
    // An export of this editor is in its exporting phase.
    virtual bool hasActiveExport() const = 0;
    // Cancels a running export task and finishes when it has ended; at once without one.
    virtual QCoro::Task<void> cancelExport() = 0;
    // The recording's title as the library knows it (none: no title of its own).
    virtual void setRecordingTitle(std::optional<std::string> title) = 0;

    // Run when the editor changed the session on disk; set by the registry.
    std::function<void()> onSessionChange;
};

class ManagedRecordingsWindow : public ManagedWindow {
public:
    // The window's action for opening a recording; set by the registry on every show.
    std::function<void(const SessionFolder&)> onOpen;
};

class ManagedSettingsWindow : public ManagedWindow {
public:
    virtual void selectPane(SettingsPane pane) = 0;
    // Whether the camera preview may start; handed on to the preview.
    virtual void setMayStartCamera(std::function<bool()> mayStartCamera) = 0;
    // Stops at once; completes once the camera is let go.
    virtual QCoro::Task<> stopCameraPreview() = 0;
};

class ManagedOnboardingWindow : public ManagedWindow {
public:
    // Run when the user completes onboarding; set by the registry on every show.
    std::function<void()> onFinish;
};

}  // namespace norvale
