#pragma once
// The recordings folder in use, one value for the whole process. Empty until a folder is first
// used, never emptied after. Only RecordingsFolder replaces it; every reader copies it once per
// operation. The mutex is held only for the copy or the replacement, never across file work.
// Any thread.

#include <filesystem>
#include <optional>

namespace norvale {

std::optional<std::filesystem::path> currentRecordingsFolder();
void setCurrentRecordingsFolder(std::filesystem::path folder);

// Empties the value again: only for tests, which run one case after another in one process.
void resetCurrentRecordingsFolderForTesting();

}  // namespace norvale
