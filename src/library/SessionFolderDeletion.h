#pragma once
// Deletes a session folder and everything in it. Only a real directory is deleted: a link in
// the folder's place fails with ENOTDIR, and links inside are removed, never followed. A folder
// that cannot be moved from its place (a mount point: EBUSY) fails with everything in it kept.

#include "platform/core/AtomicFile.h"
#include "platform/core/Expected.h"
#include "session/SessionFolder.h"

namespace norvale {

platform::Expected<void, platform::FileError> deleteSessionFolder(const SessionFolder& folder);

// Empties the directory open as `dirFd` (left open; the caller's lock on it stays) the same way:
// every entry below it is reached through descriptors opened without following links, so a link
// swapped in meanwhile is unlinked rather than entered. `path` names the directory in errors.
// Finishes the deletions that a quit or crash interrupted: the hidden folders that a deletion
// moved aside in "Sessions" of `recordingsFolder`, whose deleting process is gone. Returns the
// number of folders removed; failures are logged and left for the next launch.
int finishInterruptedDeletions(const std::filesystem::path& recordingsFolder);

platform::Expected<void, platform::FileError> removeDirectoryContents(int dirFd, const std::filesystem::path& path);

}  // namespace norvale
