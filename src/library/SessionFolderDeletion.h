#pragma once
// The two ways a session folder goes. A clean-up (an interrupted take with nothing recorded, a
// discarded take, retention by age, deletion after export) removes only what the app wrote
// there; the user's Delete of a recording removes the folder with everything in it. Neither
// opens a file in the folder, follows a link in or out of it, or takes a link in the folder's
// own place (ENOTDIR). Blocking; any thread.

#include "platform/core/AtomicFile.h"
#include "platform/core/Expected.h"
#include "session/SessionFolder.h"

#include <QLoggingCategory>

namespace norvale {

// Removes the app's own files from the folder (SessionFolder::isOwnFileName, and only plain
// files: a FIFO, device, link or folder under such a name is not the app's), and the folder
// when nothing is left in it. Whatever else is in it stays where it is, logged under `category`
// with its name private, and the folder keeps its name. The folder is moved aside under a
// hidden name while this runs, so one that cannot leave its place (a mount point: EBUSY) fails
// with everything in it kept. An error when a removal fails; what went stays gone.
platform::Expected<void, platform::FileError> cleanUpSessionFolder(const SessionFolder& folder, const QLoggingCategory& category);

// Deletes a session folder and everything in it; links inside are removed, never followed. A
// folder that cannot be moved from its place (a mount point: EBUSY) fails with everything in
// it kept.
platform::Expected<void, platform::FileError> deleteSessionFolder(const SessionFolder& folder);

// Finishes the deletions and clean-ups that a quit or crash interrupted: the hidden folders
// that they moved aside in "Sessions" of `recordingsFolder`, whose process is gone. A clean-up
// is finished as one (the folder goes back to its name when anything not the app's is in it).
// Returns the number of folders finished; failures are logged and left for the next launch.
int finishInterruptedDeletions(const std::filesystem::path& recordingsFolder);

// Empties the directory open as `dirFd` (left open; the caller's lock on it stays) the same way:
// every entry below it is reached through descriptors opened without following links, so a link
// swapped in meanwhile is unlinked rather than entered. `path` names the directory in errors.
platform::Expected<void, platform::FileError> removeDirectoryContents(int dirFd, const std::filesystem::path& path);

}  // namespace norvale
