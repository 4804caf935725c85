#pragma once
// The recordings folder in use, one value for the whole process. Empty until a folder is first
// used, never emptied after. Only RecordingsFolder replaces it; every reader copies it once per
// operation. The mutex is held only for the copy or the replacement, never across file work.
// Any thread.

#include <filesystem>
#include <optional>

namespace norvale {

std::optional<std::filesystem::path> currentRecordingsFolder();
// `isInsideChosenFolder`: the folder is the app's own inside the folder the user chose (which a
// take may make again when it went missing), not the chosen folder itself.
void setCurrentRecordingsFolder(std::filesystem::path folder, bool isInsideChosenFolder = false);
// Whether the folder in use is the app's own inside the chosen folder.
bool currentRecordingsFolderIsInsideChosenFolder();

// Empties the value again: only for tests, which run one case after another in one process.
void resetCurrentRecordingsFolderForTesting();

}  // namespace norvale
