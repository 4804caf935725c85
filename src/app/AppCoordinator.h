#pragma once
// The state machine of a take, on the GUI thread: from New Recording (or a URL, a shortcut, the
// status item) through picking the source, the countdown while the take prepares, the running
// take with its pauses, warnings and engine stops, to finalising and the opened editor. Keeps
// the control bar, the bubble, the outline and the live inputs in step with the take, and
// answers window, menu and URL commands. One per process; reaches everything through its
// AppEnvironment. Callbacks it installs hold it weakly.

#include "app/AppEnvironment.h"
#include "app/ExternalCommand.h"
#include "app/Permissions.h"
#include "hud/ControlBarModel.h"
#include "hud/RecordingOutline.h"
#include "picker/PickerModel.h"
#include "platform/core/FreedMemory.h"
#include "platform/core/ObservableValue.h"
#include "recording/RecordingFlow.h"
#include "recording/SharedOutcome.h"
#include "session/AppSettings.h"
#include "session/BubbleSnapshot.h"
#include "session/SettingsPane.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace norvale {

class AppCoordinator : public std::enable_shared_from_this<AppCoordinator> {
public:
    enum class State { idle, picking, countdown, recording, finalising };
    static std::string_view toText(State state);

    struct OutlineTake {
        RecordingOutline::Shape shape = RecordingOutline::Shape::region;
        platform::Rect area;
        bool isAreaOnScreen = true;
        bool isShown = false;
    };

    // Every collaborator outlives the coordinator. start() installs its callbacks.
    static std::shared_ptr<AppCoordinator> make(AppSettings& settings, Permissions& permissions, PickerModel& pickerModel,
                                                ControlBarModel& controlBarModel, AppEnvironment environment);
    ~AppCoordinator();
    AppCoordinator(const AppCoordinator&) = delete;
    AppCoordinator& operator=(const AppCoordinator&) = delete;

    // The only observable property.
    platform::ObservableValue<State>& state() { return m_state; }
    State currentState() const { return m_state.value(); }
    const std::shared_ptr<RecordingFlow>& flow() const { return m_flow; }
    // The latest take work (countdown and start, finishing, discarding); done once it ended.
    const std::shared_ptr<SharedOutcome<bool>>& pendingWork() const { return m_pendingWork; }
    bool isBubbleShown() const { return m_isBubbleShown; }
    const std::optional<OutlineTake>& outlineTake() const { return m_outlineTake; }

    void start();

    // The start of a take.
    void newRecording();
    void startTake();
    void cancel();

    // A running take.
    void pause();
    void resume();
    void stopRecording(const std::shared_ptr<RecordingFlow>& flow, const StopReason& reason, bool opensEditor);
    void discard();
    bool hasActiveExport() const;
    // Ends a take for quitting: finalises a recording take without opening it, cancels a
    // picker or countdown, cancels the exports, then waits for the take work.
    QCoro::Task<> prepareToTerminate();

    // Commands from outside the take.
    void toggleRecording();
    void perform(ExternalCommand command);
    void handleReopen();
    void showRecordings();
    void showSettings(std::optional<SettingsPane> pane = std::nullopt);
    void open(const SessionFolder& folder);
    void reapplyContentFilter();
    // The coordinator's share of start-up: onboarding when needed (not awaited), recovery,
    // retention sparing open editors, a library reload. The recovered folders.
    QCoro::Task<std::vector<SessionFolder>> launch();

    // Control-bar options.
    void toggleCamera();
    void selectCamera(const std::optional<QString>& deviceID);
    void selectMicrophone(const std::optional<QString>& deviceID);
    void setSystemAudio(bool enabled);
    void setBubbleSize(BubbleSizePreset preset);
    void resetCameraFraming();

private:
    AppCoordinator(AppSettings& settings, Permissions& permissions, PickerModel& pickerModel, ControlBarModel& controlBarModel,
                   AppEnvironment environment);

    // The start of a take (AppCoordinator.cpp).
    void beginPicking();
    static QCoro::Task<> runTake(std::shared_ptr<AppCoordinator> self, std::shared_ptr<RecordingFlow> flow,
                                 std::shared_ptr<SharedOutcome<bool>> done);
    void startRecording(const std::shared_ptr<RecordingFlow>& flow);
    void startFailed(const std::shared_ptr<RecordingFlow>& flow, const RecordingFlow::PreparationError& error);
    static bool isPermissionFailure(const RecordingFlow::PreparationError& error);
    void tearDownTake();
    void returnToIdle();
    void handFocusBack(std::optional<uint32_t> window);
    void setState(State state);

    // A running take (AppCoordinator+Finish.cpp).
    void changePause(bool pausing);
    void handle(const RecordingEvent& event, const std::shared_ptr<RecordingFlow>& flow);
    static QCoro::Task<> finish(std::shared_ptr<AppCoordinator> self, std::shared_ptr<RecordingFlow> flow, StopReason reason,
                                bool opensEditor, std::shared_ptr<SharedOutcome<bool>> done);
    static QCoro::Task<> finishFailed(std::shared_ptr<AppCoordinator> self, std::optional<SessionFolder> folder,
                                      RecordingError error, bool opensEditor);
    static QCoro::Task<> runDiscard(std::shared_ptr<AppCoordinator> self, std::shared_ptr<RecordingFlow> flow,
                                    std::shared_ptr<SharedOutcome<bool>> done);

    // Companions (AppCoordinator+Companions.cpp).
    void cameraChanged();
    void observeSelection();
    void stopObservingSelection();
    void setBubbleShown(bool shown);
    void bubbleChanged(const BubbleSnapshot& snapshot);
    void captureAreaChanged(const platform::Rect& rect);
    void captureVisibilityChanged(bool onScreen);
    void beginOutline(const CaptureSelection& selection);
    void updateOutline();
    void updateOutlinePhase();
    void updateOutlineArea(const platform::Rect& rect);
    void hideOutline();
    RecordingOutline::Phase outlinePhase() const;
    static bool isReframed(const BubbleFraming& framing);
    ControlBarActions makeActions();

    // Commands (AppCoordinator+Commands.cpp).
    void endPickerForWindow();
    void reopenPicker(std::optional<uint32_t> previousWindow);

    AppSettings& m_settings;              // not owned; outlives this
    Permissions& m_permissions;           // not owned; outlives this
    PickerModel& m_pickerModel;           // not owned; outlives this
    ControlBarModel& m_controlBarModel;   // not owned; outlives this
    platform::ObservableValue<State> m_state{State::idle};
    const AppEnvironment m_env;
    std::shared_ptr<RecordingFlow> m_flow;
    std::shared_ptr<SharedOutcome<bool>> m_pendingWork;
    QMetaObject::Connection m_selectionObservation;
    bool m_isBubbleShown = false;
    bool m_isCameraPictureHidden = false;   // the bar hid the bubble's picture during the take
    std::optional<OutlineTake> m_outlineTake;
    std::optional<AppSettings::ObserverId> m_outlineSettingObservation;
    // From the countdown to the return to idle: the heap is trimmed around a take, never during.
    std::optional<platform::FreedMemory::Hold> m_memoryHold;
};

}  // namespace norvale
