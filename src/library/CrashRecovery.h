#pragma once
// Repairs takes that a quit or crash interrupted: at launch, each session still marked
// "recording" that no take holds gets its fragmented movies rewritten into plain ones and is
// marked "recovered" with its duration; a session with nothing recorded is cleaned up (what the
// app wrote goes, the folder only when nothing else is left in it). While a session is repaired
// this process holds its folder in ActiveRecordings, so two copies launching together never
// rewrite one movie at once. Blocking; the launch runs it off the GUI thread
// (recoverInterruptedSessionsInBackground).

#include "platform/core/Continuation.h"
#include "platform/core/Expected.h"
#include "platform/core/MediaTime.h"
#include "session/SessionFolder.h"
#include "session/SessionManifest.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace norvale {

class CrashRecovery {
public:
    CrashRecovery() = delete;

    // The movie's duration once it is readable, none when it is missing or unusable.
    using MovieRepair = std::function<std::optional<platform::MediaTime>(const std::filesystem::path&)>;

    // The pass over the sessions of `recordingsFolder` (none: the one in use), newest first;
    // returns the recovered folders in that order. Never fails: a session that cannot be
    // recovered is logged and tried again at the next launch.
    static std::vector<SessionFolder> recoverInterruptedSessions(
        std::optional<std::filesystem::path> recordingsFolder = std::nullopt, const MovieRepair& repair = {});

    // Recovers one session: the updated manifest, or none when nothing was recorded and the
    // folder was cleaned up. That is only when no movie of it exists or every one is an empty
    // file: a movie that exists but cannot be read (or is no file at all) is kept for the user.
    // Fails when a file of the app cannot be removed or "session.json" cannot be written.
    static platform::Expected<std::optional<SessionManifest>, SessionFileError> recoverSession(
        const SessionFolder& folder, const SessionManifest& manifest, const MovieRepair& repair = {});

    // recoverInterruptedSessions() on a thread of the shared pool; resumes on the GUI thread.
    static platform::Continuation<std::vector<SessionFolder>> recoverInterruptedSessionsInBackground();
};

}  // namespace norvale
