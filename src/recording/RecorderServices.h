#pragma once
// The application's services that the take flow and the take coordinator use: whether there is
// a recordings folder, resolve a source against the screen, create a session folder, make the
// take's recording, and the recovery and retention of sessions. Every function may be copied to
// and called from any thread unless its comment names one.

#include "session/ResolvedCaptureSource.h"
#include "session/SourceError.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Expected.h"
#include "recording/Recording.h"
#include "recording/RecordingRequest.h"
#include "library/RecordingsFolderError.h"
#include "library/SessionRetention.h"
#include "session/CaptureSource.h"
#include "session/SessionFolder.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace norvale {

struct RecorderServices {
    // No recordings folder to create it in, or the file system's refusal.
    using SessionFolderError = std::variant<RecordingsFolderError, platform::FileError>;
    using RecoverResult = platform::Expected<std::optional<SessionManifest>, SessionFileError>;

    // A recordings folder is chosen and usable now. GUI thread.
    std::function<bool()> hasRecordingsFolder;
    // The source resolved against the current screen content at the frame rate; resumes on the
    // GUI thread.
    std::function<QCoro::Task<platform::Expected<ResolvedCaptureSource, SourceError>>(CaptureSource, int64_t)> resolve;
    // A new, empty folder named after the date inside the recordings folder in use.
    std::function<platform::Expected<SessionFolder, SessionFolderError>(std::chrono::system_clock::time_point)>
        createSessionFolder;
    // Builds the take's RecordingSession from the request; cannot fail.
    std::function<std::shared_ptr<Recording>(RecordingRequest)> makeRecording;
    // Recovers one unfinished session: its new manifest, or none when nothing was recorded (the
    // folder is then gone). The file work runs off the GUI thread; resumes on it.
    std::function<QCoro::Task<RecoverResult>(SessionFolder, SessionManifest)> recover;
    // Recovers every unfinished session that no take holds; their folders. Resumes on the GUI
    // thread.
    std::function<QCoro::Task<std::vector<SessionFolder>>()> recoverInterruptedSessions;
    // Deletes the sessions older than the days given, except those to keep, in the recordings
    // folder in use. Resumes on the GUI thread.
    std::function<QCoro::Task<SessionRetention::Report>(int64_t days, std::vector<SessionFolder> keeping)>
        removeExpiredSessions;
};

}  // namespace norvale
