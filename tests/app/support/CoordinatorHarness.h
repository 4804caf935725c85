#pragma once
// A take coordinator over recording presenters and live inputs that write what they are asked
// into one call log, and the real take underneath: the recording flow and session over the
// scripted screen, microphone and camera, the real movie writers and a manual clock. Session
// folders go to a fresh temporary directory.

#include "app/AppCoordinator.h"
#include "app/LiveInputsControlling.h"
#include "platform/core/Continuation.h"
#include "platform/core/ManualScheduler.h"
#include "platform/core/UserDefaults.h"
#include "recording/RecordingSession.h"
#include "recording/support/RecordingFakes.h"

#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvale::testing {

using CallLog = std::shared_ptr<std::vector<std::string>>;

class LoggingPicker final : public SourcePicking {
public:
    LoggingPicker(CallLog log, PickerModel& model) : m_log(std::move(log)), m_model(model) {}
    std::optional<uint32_t> previousWindow;
    std::optional<uint32_t> anchorDisplay = 7;
    std::optional<CaptureSelection> hovered;   // chooseHoveredWindow picks it when nothing is chosen

    std::optional<uint32_t> previouslyActiveApplication() const override { return previousWindow; }
    void setPreviouslyActiveApplication(std::optional<uint32_t> window) override { previousWindow = window; }
    std::optional<uint32_t> anchorDisplayID() const override { return anchorDisplay; }
    void present() override { m_log->push_back("picker.present"); }
    void chooseHoveredWindow() override;
    void rememberRegion() override { m_log->push_back("picker.rememberRegion"); }
    void close() override { m_log->push_back("picker.close"); }

private:
    CallLog m_log;
    PickerModel& m_model;
};

class LoggingControlBar final : public ControlBarPresenting {
public:
    explicit LoggingControlBar(CallLog log) : m_log(std::move(log)) {}
    void show(std::optional<uint32_t> displayID) override;
    void hide() override { m_log->push_back("bar.hide"); }
    void placeForRecording(const CaptureSelection&) override { m_log->push_back("bar.place"); }
    void update(const platform::Rect&) override { m_log->push_back("bar.update"); }
    void setBubbleFrame(const std::optional<platform::Rect>& frame) override { bubbleFrame = frame; }
    std::optional<platform::Rect> bubbleFrame;

private:
    CallLog m_log;
};

// Runs until the test finishes or cancels it; fewer than one second completes at once.
class ScriptedCountdown final : public CountdownPresenting {
public:
    explicit ScriptedCountdown(CallLog log) : m_log(std::move(log)) {}
    QCoro::Task<bool> run(int64_t seconds, platform::Rect rect) override;
    void cancel() override;
    // Ticks down to zero, then ends the run as completed.
    void runOut();
    bool isRunning() const { return m_running.has_value(); }
    int64_t seconds = 0;

private:
    CallLog m_log;
    std::optional<platform::Continuation<bool>> m_running;
};

class LoggingBubble final : public BubblePresenting {
public:
    explicit LoggingBubble(CallLog log) : m_log(std::move(log)) {}
    BubbleStyle current;
    std::optional<platform::Rect> area;
    std::optional<platform::Rect> contentRect() const override { return area; }
    void setContentRect(const std::optional<platform::Rect>& rect) override { area = rect; }
    BubbleStyle style() const override { return current; }
    void setStyle(const BubbleStyle& style) override;
    void show(bool picking) override { m_log->push_back(picking ? "bubble.show picking" : "bubble.show take"); }
    void hide() override { m_log->push_back("bubble.hide"); }
    void follow(std::optional<uint32_t> windowID) override;
    void setCameraVisible(bool visible, bool) override { m_log->push_back(visible ? "bubble.picture on" : "bubble.picture off"); }
    void resetFraming() override { m_log->push_back("bubble.resetFraming"); }

private:
    CallLog m_log;
};

class LoggingOutline final : public RecordingOutlinePresenting {
public:
    explicit LoggingOutline(CallLog log) : m_log(std::move(log)) {}
    void show(const platform::Rect& area, RecordingOutline::Shape shape, RecordingOutline::Phase phase) override;
    void update(const platform::Rect&) override { m_log->push_back("outline.update"); }
    void setAreaOnScreen(bool onScreen) override { m_log->push_back(onScreen ? "outline.onScreen" : "outline.offScreen"); }
    void setPhase(RecordingOutline::Phase phase) override;
    void hide() override { m_log->push_back("outline.hide"); }

private:
    CallLog m_log;
};

class LoggingWindows final : public AppWindowPresenting {
public:
    explicit LoggingWindows(CallLog log) : m_log(std::move(log)) {}
    bool openWindows = false;
    bool activeExport = false;   // cancelExports() ends it
    std::vector<SessionFolder> editors;
    std::function<void()> onboardingFinish;
    std::function<void()> settingsClose;
    std::function<void(const SessionFolder&)> recordingsOpen;
    std::vector<AppAlert> alerts;
    std::vector<std::pair<SessionFolder, std::optional<AppAlert>>> openedEditors;

    std::vector<SessionFolder> openSessionFolders() const override { return editors; }
    bool hasOpenWindows() const override { return openWindows; }
    bool hasActiveExport() const override { return activeExport; }
    QCoro::Task<void> cancelExports() override;
    void openEditor(const SessionFolder& folder, std::optional<AppAlert> alert) override;
    void showRecordings(std::function<void(const SessionFolder&)> onOpen) override;
    void showSettings(std::optional<SettingsPane> pane, std::function<void()> onClose) override;
    std::function<bool()> mayPreviewCamera() const override { return m_mayPreviewCamera; }
    void setMayPreviewCamera(std::function<bool()> may) override { m_mayPreviewCamera = std::move(may); }
    void showOnboarding(std::function<void()> onFinish) override;
    void present(const AppAlert& alert) override;
    QCoro::Task<> stopCameraPreview() override {
        m_log->push_back("windows.stopCameraPreview");
        co_return;
    }

private:
    CallLog m_log;
    std::function<bool()> m_mayPreviewCamera;
};

class LoggingInputs final : public LiveInputsControlling {
public:
    explicit LoggingInputs(CallLog log) : m_log(std::move(log)) {}
    State microphoneStateValue = State::off;
    State cameraStateValue = State::off;
    std::shared_ptr<FakeMicrophone> microphoneDevice;
    std::shared_ptr<FakeCamera> cameraDevice;
    bool active = false;
    bool cameraLocked = false;
    bool allowsMicrophone = true;
    std::function<void()> onCameraChange;

    void activate() override;
    void holdCameraUntil(QCoro::Task<>) override { m_log->push_back("inputs.holdCamera"); }
    void deactivate() override;
    bool isActive() const override { return active; }
    void selectMicrophone(const std::optional<QString>& id) override;
    void startCamera() override;
    void stopCamera() override;
    void switchToChosenCamera() override { m_log->push_back("inputs.switchCamera"); }
    void setAllowsMicrophone(bool allows) override { allowsMicrophone = allows; }
    void setCameraLocked(bool locked) override { cameraLocked = locked; }
    void setOnCameraChange(std::function<void()> callback) override { onCameraChange = std::move(callback); }

    QCoro::Task<> waitForPendingWork() override { co_return; }
    State microphoneState() const override { return microphoneStateValue; }
    State cameraState() const override { return cameraStateValue; }
    std::shared_ptr<RecordingMicrophone> microphone() const override { return microphoneDevice; }
    std::shared_ptr<RecordingCamera> camera() const override { return cameraDevice; }
    std::optional<QString> microphoneName() const override { return QStringLiteral("Sine Input"); }
    std::optional<QString> cameraName() const override { return QStringLiteral("Test Camera"); }

private:
    CallLog m_log;
};

class CoordinatorHarness {
public:
    struct Options {
        bool screenGranted = true;
        bool hasFolder = true;
        int64_t countdownSeconds = 3;
        bool microphoneOn = false;
        bool cameraOn = false;
    };

    explicit CoordinatorHarness(Options options);
    CoordinatorHarness() : CoordinatorHarness(Options{}) {}
    ~CoordinatorHarness();

    AppCoordinator::State state() const { return coordinator->currentState(); }
    std::vector<std::string> takeCalls();   // the calls logged since the last take, then cleared
    // Selections on the display of the harness (1280 × 720 points, display 7).
    static CaptureSelection displaySelection();
    static CaptureSelection windowSelection(uint32_t windowID);
    static CaptureSelection regionSelection();

    // Drives the coordinator into a state, each step through its real path.
    void toPicking();
    void toCountdown(CaptureSelection selection = displaySelection());
    void toRecording(CaptureSelection selection = displaySelection());
    // Hands the take screen frames (and tone with a microphone) at host seconds.
    void framesUntil(double seconds);
    // Runs the event loop until the latest take work has ended.
    bool settle();
    RecordingSession* session() const;

    std::unique_ptr<QTemporaryDir> dir;
    std::filesystem::path recordingsFolder;
    CallLog log = std::make_shared<std::vector<std::string>>();
    platform::ManualScheduler scheduler;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
    bool screenAccess = true;
    PermissionsSystem::AuthorizationStatus cameraAccess = PermissionsSystem::AuthorizationStatus::authorized;
    std::unique_ptr<Permissions> permissions;
    std::unique_ptr<PickerModel> pickerModel;
    std::unique_ptr<ControlBarModel> barModel;
    std::shared_ptr<LoggingPicker> picker;
    std::shared_ptr<LoggingControlBar> bar;
    std::shared_ptr<ScriptedCountdown> countdown;
    std::shared_ptr<LoggingBubble> bubble;
    std::shared_ptr<LoggingOutline> outline;
    std::shared_ptr<LoggingWindows> windows;
    std::shared_ptr<LoggingInputs> inputs;
    std::shared_ptr<platform::FakeActiveWindow> activeWindow = std::make_shared<platform::FakeActiveWindow>();
    std::shared_ptr<FakeScreenCapture::Script> script = std::make_shared<FakeScreenCapture::Script>();
    std::shared_ptr<FakeScreenCapture::Calls> calls = std::make_shared<FakeScreenCapture::Calls>();
    FakeScreenCapture* screen = nullptr;   // owned by the current session
    std::weak_ptr<RecordingSession> lastSession;
    std::function<void()> sleepHandler;    // the session watchdog's "about to sleep" handler
    std::shared_ptr<std::optional<int64_t>> diskSpace = std::make_shared<std::optional<int64_t>>(100'000'000'000);
    bool hasFolder = true;
    std::optional<SourceError> resolveError;
    std::optional<RecorderServices::SessionFolderError> folderError;
    // The take's stop finalises the session, then answers this error instead of its manifest,
    // leaving "session.json" with `statusAfterFailedStop` when set.
    std::optional<RecordingError> stopError;
    std::optional<SessionManifest::Status> statusAfterFailedStop;
    bool holdsFolderAfterFailedStop = false;   // the take's folder stays held in ActiveRecordings
    // The Space watcher of the current take, when it watches one.
    FakeSpaceTracker* spaceTracker = nullptr;
    // Recovery, retention and the library, as the test scripts them.
    std::function<RecorderServices::RecoverResult(SessionFolder, SessionManifest)> recoverAnswer;
    std::vector<SessionFolder> interrupted;
    std::vector<std::vector<SessionFolder>> retentionKeeps;
    // Awaited by the expired-session clean-up before it reports, when set.
    std::function<QCoro::Task<>()> beforeRetentionReport;
    int libraryReloads = 0;
    std::vector<SessionFolder> folderReloads;
    std::shared_ptr<AppCoordinator> coordinator;

private:
    int64_t m_microphoneFrames = 0;
};

}  // namespace norvale::testing
