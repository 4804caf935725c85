/*
 * Wires the recorder's abstract services to the real recordings folder, source catalog, screen
 * capture, crash recovery and session retention. liveRecorderServices fills a struct of callables,
 * and nothing runs until one of them is called. The slow calls are coroutines: callback or
 * thread-pool work is bridged through a Continuation that the coroutine awaits. The folder and
 * catalog are captured as plain pointers, so both must outlive the returned services and every
 * copy of them.
 */
#include "app/LiveRecorderServices.h"

#include "capture/ScreenCapture.h"
#include "capture/SourceCatalog.h"
#include "library/CrashRecovery.h"
#include "library/CurrentRecordingsFolder.h"
#include "library/RecordingsFolder.h"
#include "library/SessionsDirectory.h"
#include "platform/core/Continuation.h"
#include "recording/RecordingSession.h"

#include <QThreadPool>

namespace norvale {

platform::Expected<SessionFolder, RecorderServices::SessionFolderError> createSessionFolderInUse(
    std::chrono::system_clock::time_point date, const std::optional<std::filesystem::path>& recordingsFolder) {
    if (!recordingsFolder) return platform::unexpected(RecordingsFolderError::notChosen);
    // An unchosen folder has already returned notChosen, so the path here is set. Making the
    // recordings folder is permitted only when the current one lies inside the folder the user
    // chose; in every other case the mode is never.
    auto created = createSessionFolder(date, *recordingsFolder,
                                       currentRecordingsFolderIsInsideChosenFolder() ? RecordingsFolderMaking::insideChosenFolder
                                                                                     : RecordingsFolderMaking::never);
    if (!created) return platform::unexpected(created.error());
    return *created;
}

RecorderServices liveRecorderServices(RecordingsFolder& recordingsFolder, SourceCatalog& catalog) {
    RecorderServices services;
    RecordingsFolder* folder = &recordingsFolder;
    SourceCatalog* sources = &catalog;
    services.hasRecordingsFolder = [folder] { return folder->isAvailable(); };
    // The captured pointer lives in the closure, not in the coroutine frame, so it is used only
    // before the co_await. Code added after that point should rely on parameters and locals.
    services.resolve = [sources](CaptureSource source,
                                 int64_t frameRate) -> QCoro::Task<platform::Expected<ResolvedCaptureSource, SourceError>> {
        using Result = platform::Expected<ResolvedCaptureSource, SourceError>;
        platform::Continuation<Result> resolved;
        sources->resolve(source, frameRate, [resolved](const Result& result) { resolved.resume(result); });
        // An empty outcome, with no result delivered, is reported as displayUnavailable, so
        // callers always get a value or a SourceError.
        const std::optional<Result> result = co_await resolved;
        co_return result ? *result : Result(platform::unexpected(SourceError::of(SourceError::Code::displayUnavailable)));
    };
    services.createSessionFolder = [](std::chrono::system_clock::time_point date) {
        // The folder is looked up on each call, so a change of folder applies to the next session.
        return createSessionFolderInUse(date, currentRecordingsFolder());
    };
    services.makeRecording = [](RecordingRequest request) -> std::shared_ptr<Recording> {
        RecordingSession::Environment env;
        env.makeScreenCapture = [](const ResolvedCaptureSource& source, const RecordingOptions& options, const CaptureQueues& queues) {
            return std::make_unique<ScreenCapture>(source.filter, source.displayID, source.source.kind(), queues,
                                                   ScreenStreamSettings::from(source, options));
        };
        return RecordingSession::make(std::move(request), std::move(env));
    };
    services.recover = [](SessionFolder session, SessionManifest manifest) -> QCoro::Task<RecorderServices::RecoverResult> {
        platform::Continuation<RecorderServices::RecoverResult> recovered;
        // Session and manifest are copied into the job, which therefore doesn't depend on the
        // coroutine's own parameters while it runs on a pool thread.
        QThreadPool::globalInstance()->start(
            [recovered, session, manifest] { recovered.resume(CrashRecovery::recoverSession(session, manifest)); });
        const auto result = co_await recovered;
        co_return *result;
    };
    services.recoverInterruptedSessions = []() -> QCoro::Task<std::vector<SessionFolder>> {
        const auto recovered = co_await CrashRecovery::recoverInterruptedSessionsInBackground();
        // An empty outcome becomes an empty list, the same as finding nothing to recover.
        co_return recovered.value_or(std::vector<SessionFolder>{});
    };
    services.removeExpiredSessions = [](int64_t days, std::vector<SessionFolder> keeping) -> QCoro::Task<SessionRetention::Report> {
        // Cut to whole seconds: 10.9 s after the epoch counts as 10 s.
        const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        const auto report = co_await SessionRetention::deleteExpiredInBackground(days, std::move(keeping), now, std::nullopt);
        co_return report.value_or(SessionRetention::Report{});
    };
    return services;
}

}  // namespace norvale
