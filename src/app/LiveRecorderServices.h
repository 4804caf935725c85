#pragma once
// The application's own session services for the take flow and the coordinator: the recordings
// folder in use, sources resolved by the source catalogue, session folders in the recordings
// folder, live recording sessions, and recovery and retention run on the shared thread pool.

#include "recording/RecorderServices.h"

#include <chrono>
#include <filesystem>
#include <optional>

namespace norvale {

class RecordingsFolder;
class SourceCatalog;

// Both collaborators outlive every copy of the services.
RecorderServices liveRecorderServices(RecordingsFolder& recordingsFolder, SourceCatalog& catalog);

// A new session folder for `date` in the recordings folder in use: notChosen when there is
// none; the file system's errors pass through.
platform::Expected<SessionFolder, RecorderServices::SessionFolderError> createSessionFolderInUse(
    std::chrono::system_clock::time_point date, const std::optional<std::filesystem::path>& recordingsFolder);

}  // namespace norvale
