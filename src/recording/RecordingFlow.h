#pragma once
// Runs one take for the take coordinator on the GUI thread: waits for the live inputs to settle,
// resolves the chosen source, builds the options, creates the session folder and the recording
// through the application's services and prepares it during the countdown; then starts, stops
// or abandons it when told, keeps the screen awake while it runs, watches the recorded Space and
// forwards every event of the take. Cancellation is checked after every wait.

#include "session/ResolvedCaptureSource.h"
#include "session/SourceError.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Expected.h"
#include "recording/BubblePresenting.h"
#include "recording/LiveInputsProviding.h"
#include "recording/RecorderServices.h"
#include "recording/Recording.h"
#include "recording/RecordingOptions.h"
#include "recording/SharedOutcome.h"
#include "recording/SpaceTracking.h"
#include "session/AppSettings.h"
#include "session/CaptureSelection.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

namespace norvale {

class RecordingFlow : public std::enable_shared_from_this<RecordingFlow> {
public:
    // What ended a preparation: a cancel, or the error of the step that failed, unchanged.
    using PreparationError =
        std::variant<TaskCancelled, SourceError, platform::FileError, RecordingError, RecordingsFolderError>;
    using PreparationResult = platform::Expected<void, PreparationError>;
    using MakeSpaceTracker = std::function<std::unique_ptr<SpaceTracking>(uint32_t displayID)>;
    // Begins the process activity that keeps the screen awake; it lasts as long as the token.
    using BeginActivity = std::function<std::shared_ptr<void>(const QString& reason)>;

    static constexpr const char* kActivityReason = "Recording the screen";

    static std::shared_ptr<RecordingFlow> make(CaptureSelection selection, std::optional<uint32_t> previouslyActiveWindow,
                                               RecorderServices services, MakeSpaceTracker makeSpaceTracker,
                                               std::function<void(const RecordingEvent&)> onEvent,
                                               BeginActivity beginActivity = {});
    ~RecordingFlow();
    RecordingFlow(const RecordingFlow&) = delete;
    RecordingFlow& operator=(const RecordingFlow&) = delete;

    // `settings` is not owned and outlives the flow.
    void beginPreparation(std::shared_ptr<LiveInputsProviding> liveInputs, const AppSettings& settings,
                          std::shared_ptr<BubblePresenting> bubble, std::function<void(const PreparationError&)> onFailure);
    QCoro::Task<PreparationResult> awaitPreparation();
    // The anchor; nothing when there is no prepared session or the flow was cancelled.
    std::optional<platform::MediaTime> start();
    QCoro::Task<Recording::StopResult> stop();
    void cancel();

    const CaptureSelection& selection() const { return m_selection; }
    std::optional<uint32_t> previouslyActiveWindow() const { return m_previouslyActiveWindow; }
    std::shared_ptr<Recording> session() const { return m_session; }
    const std::optional<RecordingOptions>& options() const { return m_options; }
    const std::optional<PreparationError>& failure() const { return m_failure; }
    bool isCancelled() const { return m_isCancelled; }
    bool holdsActivity() const { return m_activity != nullptr; }
    bool isWatchingSpace() const { return m_spaceTracker != nullptr; }
    // The session's events are still being forwarded (until the take is discarded or finalised).
    bool isListening() const { return m_isListening; }
    // A cancel's clean-up (discard, then the end of the preparation) has finished.
    bool isCleanedUp() const { return m_cleanup && m_cleanup->peek().has_value(); }
    // Resumes once a cancel's clean-up has finished; at once when the flow was never cancelled.
    QCoro::Task<> awaitCleanup();

private:
    RecordingFlow(CaptureSelection selection, std::optional<uint32_t> previouslyActiveWindow, RecorderServices services,
                  MakeSpaceTracker makeSpaceTracker, std::function<void(const RecordingEvent&)> onEvent,
                  BeginActivity beginActivity);

    static QCoro::Task<PreparationResult> prepare(std::shared_ptr<RecordingFlow> self,
                                                  std::shared_ptr<LiveInputsProviding> liveInputs, const AppSettings* settings,
                                                  std::shared_ptr<BubblePresenting> bubble, std::stop_token stop);
    static QCoro::Task<> runPreparation(std::shared_ptr<RecordingFlow> self, std::shared_ptr<LiveInputsProviding> liveInputs,
                                        const AppSettings* settings, std::shared_ptr<BubblePresenting> bubble,
                                        std::function<void(const PreparationError&)> onFailure,
                                        std::shared_ptr<SharedOutcome<PreparationResult>> outcome);
    static QCoro::Task<> listen(std::weak_ptr<RecordingFlow> flow, platform::EventChannel<RecordingEvent> events);
    static QCoro::Task<> cleanUp(std::shared_ptr<Recording> session, std::shared_ptr<SharedOutcome<PreparationResult>> preparation,
                                 std::shared_ptr<SharedOutcome<bool>> done);
    void onSpaceChange(bool isActive);
    void stopWatchingSpace();
    void endActivity() { m_activity.reset(); }

    const CaptureSelection m_selection;
    const std::optional<uint32_t> m_previouslyActiveWindow;
    const std::function<void(const RecordingEvent&)> m_onEvent;
    const RecorderServices m_services;
    const MakeSpaceTracker m_makeSpaceTracker;
    const BeginActivity m_beginActivity;

    std::shared_ptr<Recording> m_session;
    std::optional<RecordingOptions> m_options;
    std::optional<PreparationError> m_failure;
    bool m_isCancelled = false;
    std::stop_source m_stop;
    std::shared_ptr<SharedOutcome<PreparationResult>> m_preparation;
    std::shared_ptr<SharedOutcome<bool>> m_cleanup;
    bool m_isListening = false;
    std::unique_ptr<SpaceTracking> m_spaceTracker;
    std::shared_ptr<void> m_activity;
};

}  // namespace norvale
