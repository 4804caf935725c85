#include "library/CrashRecovery.h"

#include "library/ActiveRecordings.h"
#include "library/CurrentRecordingsFolder.h"
#include "library/SessionFolderDeletion.h"
#include "library/SessionsDirectory.h"
#include "platform/core/Logger.h"
#include "platform/media/MovieRewriter.h"
#include "session/ManifestLock.h"

#include <QThreadPool>

#include <mutex>
#include <sys/stat.h>

namespace norvale {

namespace {

constexpr std::string_view kInterrupted = "interrupted";

QString nameOf(const SessionFolder& folder) {
    const std::filesystem::path normal = folder.url.lexically_normal();
    return QString::fromStdString(normal.has_filename() ? normal.filename().string() : normal.parent_path().filename().string());
}

std::optional<platform::MediaTime> repaired(const std::filesystem::path& movie, const CrashRecovery::MovieRepair& repair) {
    return repair ? repair(movie) : platform::rewriteMovie(movie.string());
}

// Whether any movie of the take holds bytes, readable or not.
bool hasAnyMovieData(const SessionFolder& folder) {
    for (const auto& movie : {folder.screenURL(), folder.cameraURL(), folder.audioURL()}) {
        struct stat st {};
        if (::lstat(movie.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return true;
    }
    return false;
}

}  // namespace

platform::Expected<std::optional<SessionManifest>, SessionFileError> CrashRecovery::recoverSession(
    const SessionFolder& folder, const SessionManifest& manifest, const MovieRepair& repair) {
    const auto screen = repaired(folder.screenURL(), repair);
    const auto camera = manifest.hasCamera ? repaired(folder.cameraURL(), repair) : std::nullopt;
    const auto audio = manifest.hasMicrophone || manifest.hasSystemAudio ? repaired(folder.audioURL(), repair) : std::nullopt;

    platform::MediaTime duration = platform::MediaTime::zero();
    if (screen) {
        duration = *screen;
    } else {
        std::optional<platform::MediaTime> longest = camera;
        if (audio && (!longest || *audio > *longest)) longest = audio;
        if (!longest && !hasAnyMovieData(folder)) {
            platform::logNotice(lcCapture(), QStringLiteral("%1 has nothing recorded; removing it").arg(nameOf(folder)));
            if (auto removed = deleteSessionFolder(folder); !removed) return platform::unexpected(SessionFileError{removed.error()});
            return std::optional<SessionManifest>();
        }
        // Movies that exist but cannot be read are the user's to judge: kept, with no length.
        platform::logError(lcCapture(),
                           QStringLiteral("%1 has no readable screen recording; keeping its other files").arg(nameOf(folder)));
        if (longest) duration = *longest;
    }

    SessionManifest updated = manifest;
    updated.hasCamera = camera.has_value();
    if (!audio) {
        updated.hasMicrophone = false;
        updated.hasSystemAudio = false;
    }
    updated.status = SessionManifest::Status::recovered;
    updated.duration = duration.seconds();
    if (!updated.stopReason) updated.stopReason = std::string(kInterrupted);
    {
        std::lock_guard lock(manifestLock());
        if (auto written = updated.write(folder); !written) return platform::unexpected(written.error());
    }
    platform::logNotice(lcCapture(),
                        QStringLiteral("Recovered %1: %2 s").arg(nameOf(folder)).arg(*updated.duration, 0, 'f', 2));
    return std::optional<SessionManifest>(std::move(updated));
}

std::vector<SessionFolder> CrashRecovery::recoverInterruptedSessions(std::optional<std::filesystem::path> recordingsFolder,
                                                                     const MovieRepair& repair) {
    std::vector<SessionFolder> recovered;
    if (!recordingsFolder) recordingsFolder = currentRecordingsFolder();
    if (!recordingsFolder) return recovered;
    for (const StoredSession& session : loadSessions(*recordingsFolder)) {
        if (session.manifest.status != SessionManifest::Status::recording) continue;
        if (ActiveRecordings::contains(session.folder)) continue;
        // Held from here on, so another copy launching now leaves it to us; it may have taken
        // the folder first, or finished it before we looked again.
        ActiveRecordings::insert(session.folder);
        const auto current = ActiveRecordings::holdsLock(session.folder) ? SessionManifest::read(session.folder)
                                                                         : platform::unexpected(SessionFileError{});
        if (!current || current->status != SessionManifest::Status::recording) {
            ActiveRecordings::remove(session.folder);
            continue;
        }
        auto result = recoverSession(session.folder, *current, repair);
        ActiveRecordings::remove(session.folder);
        if (!result) {
            platform::logError(lcCapture(), QStringLiteral("Couldn’t recover %1: %2")
                                                .arg(nameOf(session.folder), QString::fromStdString(description(result.error()))));
            continue;
        }
        if (result.value()) recovered.push_back(session.folder);
    }
    return recovered;
}

platform::Continuation<std::vector<SessionFolder>> CrashRecovery::recoverInterruptedSessionsInBackground() {
    platform::Continuation<std::vector<SessionFolder>> continuation;
    QThreadPool::globalInstance()->start([continuation] { continuation.resume(recoverInterruptedSessions()); });
    return continuation;
}

}  // namespace norvale
