#pragma once
// Every deletion of finished recordings: by age, after the recording's video was exported, and
// of recordings the user picked. By age and after export, only what the app wrote in the
// session folder goes, and the folder only when nothing else is left in it
// (cleanUpSessionFolder); a recording the user picked goes with its whole folder. Only a real
// folder directly in the "Sessions" of the recordings folder is ever touched: links are not
// followed, exports in the export folder are never touched. A folder that a take holds (in this
// process or another) is never deleted. Stateless; the deleting operations block on the disk,
// so the GUI thread runs them through their *InBackground forms.

#include "library/SessionCleanupError.h"
#include "library/SessionsDirectory.h"
#include "platform/core/Continuation.h"
#include "platform/core/Expected.h"
#include "session/SessionFolder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace norvale {

class SessionRetention {
public:
    SessionRetention() = delete;

    static constexpr int64_t kSecondsPerDay = 86'400;

    struct Report {
        std::vector<SessionFolder> deleted;          // in the order processed
        std::vector<SessionCleanupError> failures;   // one per folder that could not go
        std::vector<SessionFolder> kept;             // chosen but in use (chosen deletions only)
        friend bool operator==(const Report&, const Report&) = default;
    };
    // Whether a take holds the folder; ActiveRecordings::contains by default.
    using HeldTest = std::function<bool(const SessionFolder&)>;

    // The sessions older than `days` × 86,400 s before `now` whose status may expire
    // (finalised, edited, exported), not in `keeping`; in the order given. Pure.
    static std::vector<SessionFolder> expiredSessions(const std::vector<StoredSession>& sessions, int64_t days,
                                                      std::chrono::sys_seconds now,
                                                      const std::vector<SessionFolder>& keeping);

    // Deletes the expired sessions of `recordingsFolder` (none: the one in use); a folder a take
    // holds is left alone. Never fails: each folder that cannot go is one failure.
    static Report deleteExpired(int64_t days, const std::vector<SessionFolder>& keeping, std::chrono::sys_seconds now,
                                std::optional<std::filesystem::path> recordingsFolder = std::nullopt,
                                const HeldTest& isHeld = {});

    // After an export to `exportedTo`: deletes the session when `deletes` is set, the session is
    // no longer recording, the export is a non-empty file outside the session folder, and the
    // folder is neither held nor outside the recordings folder in use. True when deleted; an
    // error only when the removal itself failed.
    static platform::Expected<bool, SessionCleanupError> deleteAfterExport(const SessionFolder& folder,
                                                                           const std::filesystem::path& exportedTo,
                                                                           bool deletes, const HeldTest& isHeld = {});

    // Deletes the recordings the user chose. Kept: unreadable manifests, takes still recording
    // or held, folders in `inUse`. A folder that is not a real folder in the "Sessions" of the
    // recordings folder in use is a failure.
    static Report deleteChosen(const std::vector<SessionFolder>& chosen, const std::vector<SessionFolder>& inUse,
                               const HeldTest& isRecording = {});

    // The retention choices offered: 0 (never), 7, 30 and 90 days, and `including` among them
    // when it is positive and not one of them.
    static std::vector<int64_t> dayChoices(int64_t including);

    // The deleting operations on a thread of the shared pool; they resume on the GUI thread.
    static platform::Continuation<Report> deleteExpiredInBackground(int64_t days, std::vector<SessionFolder> keeping,
                                                                    std::chrono::sys_seconds now,
                                                                    std::optional<std::filesystem::path> recordingsFolder);
    static platform::Continuation<platform::Expected<bool, SessionCleanupError>> deleteAfterExportInBackground(
        SessionFolder folder, std::filesystem::path exportedTo, bool deletes);
    static platform::Continuation<Report> deleteChosenInBackground(std::vector<SessionFolder> chosen,
                                                                   std::vector<SessionFolder> inUse,
                                                                   HeldTest isRecording = {});
};

}  // namespace norvale
