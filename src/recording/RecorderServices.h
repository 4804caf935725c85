#pragma once
// The application's services that the take flow uses: resolve a source against the screen,
// create a session folder, make the take's recording.

#include "session/ResolvedCaptureSource.h"
#include "session/SourceError.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Expected.h"
#include "recording/Recording.h"
#include "recording/RecordingRequest.h"
#include "session/CaptureSource.h"
#include "session/SessionFolder.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace norvale {

struct RecorderServices {
    // The source resolved against the current screen content at the frame rate; resumes on the
    // GUI thread.
    std::function<QCoro::Task<platform::Expected<ResolvedCaptureSource, SourceError>>(CaptureSource, int64_t)> resolve;
    // A new, empty folder named after the date inside the recordings folder.
    std::function<platform::Expected<SessionFolder, platform::FileError>(std::chrono::system_clock::time_point)>
        createSessionFolder;
    // Builds the take's RecordingSession from the request; cannot fail.
    std::function<std::shared_ptr<Recording>(RecordingRequest)> makeRecording;
};

}  // namespace norvale
