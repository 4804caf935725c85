#pragma once
// The session folders of a recordings folder: its "Sessions" directory, one folder per take
// inside it named by the take's local creation time, and their listing. Stateless; any thread.

#include "platform/core/AtomicFile.h"
#include "platform/core/Expected.h"
#include "session/SessionFolder.h"
#include "session/SessionManifest.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace norvale {

inline constexpr std::string_view kSessionsDirectoryName = "Sessions";
// The bare name and the counters 2 to 99.
inline constexpr int kSessionFolderAttempts = 99;

// A session as listed: its folder (as the listing named it) and its decoded "session.json".
struct StoredSession {
    SessionFolder folder;
    SessionManifest manifest;
    friend bool operator==(const StoredSession&, const StoredSession&) = default;
};

// Whether a missing recordings folder may be made again: only the app's own folder inside the
// folder the user chose, never the chosen folder itself.
enum class RecordingsFolderMaking { never, insideChosenFolder };

// "Sessions" inside `recordingsFolder`, made when missing. A missing recordings folder is made
// again only when `making` allows and the folder that holds it exists; otherwise it is an
// error (ENOENT), so an unmounted disk's mount point is never filled on the system disk.
platform::Expected<std::filesystem::path, platform::FileError> sessionsDirectory(
    const std::filesystem::path& recordingsFolder, RecordingsFolderMaking making = RecordingsFolderMaking::never);

// The folder name of a take created at `date`: "y-MM-dd HH-mm-ss" in the Gregorian calendar and
// the process's time zone, ASCII digits.
std::string sessionFolderName(std::chrono::system_clock::time_point date);

// A new, empty session folder named after `date`; a name taken by anything (a folder, a file,
// a dangling link) moves on to " 2" … " 99". All taken gives EEXIST; any other failure returns
// at once. A failed call creates no session folder.
platform::Expected<SessionFolder, platform::FileError> createSessionFolder(
    std::chrono::system_clock::time_point date, const std::filesystem::path& recordingsFolder,
    RecordingsFolderMaking making = RecordingsFolderMaking::never);

// Every readable session in the recordings folder's "Sessions", newest first (equal creation
// times: the greater folder name first). Hidden entries, symbolic links, and entries without a
// readable, decodable "session.json" are left out. Creates nothing; never fails.
std::vector<StoredSession> loadSessions(const std::filesystem::path& recordingsFolder);

}  // namespace norvale
