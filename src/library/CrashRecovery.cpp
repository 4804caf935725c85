#include "library/CrashRecovery.h"

#include "library/ActiveRecordings.h"
#include "library/CurrentRecordingsFolder.h"
#include "library/SessionFolderDeletion.h"
#include "library/SessionsDirectory.h"
#include "platform/core/Logger.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/media/MovieBoxScan.h"
#include "platform/media/MovieRewriter.h"
#include "platform/media/TornTail.h"
#include "session/ManifestLock.h"

#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>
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

// Whether the take may hold something recorded: a movie, or the kept end of one, that is
// anything but missing or an empty file. What sits under a movie's name and is not a plain file
// (a FIFO, a link) was not made by the app and is not the app's to judge: it keeps the take.
bool mayHoldRecording(const SessionFolder& folder) {
    for (const auto& movie : {folder.screenURL(), folder.cameraURL(), folder.audioURL()}) {
        for (const auto& file : {movie, folder.fileURL(platform::TornTail::tailFileName(movie.filename().string()))}) {
            struct stat st {};
            if (::lstat(file.c_str(), &st) != 0) continue;
            if (!S_ISREG(st.st_mode) || st.st_size > 0) return true;
        }
    }
    return false;
}

// The movies the manifest counts on.
std::vector<std::filesystem::path> moviesOf(const SessionFolder& folder, const SessionManifest& manifest) {
    std::vector<std::filesystem::path> movies{folder.screenURL()};
    if (manifest.hasCamera) movies.push_back(folder.cameraURL());
    if (manifest.hasMicrophone || manifest.hasSystemAudio) movies.push_back(folder.audioURL());
    return movies;
}

// Whether a movie of a recovered take is still in fragments: its rewrite failed (a full disk,
// say) and is due again.
bool hasFragmentedMovie(const SessionFolder& folder, const SessionManifest& manifest) {
    for (const auto& movie : moviesOf(folder, manifest)) {
        const auto boxes = platform::MovieBoxScan::scan(movie.string());
        if (boxes && boxes->isFragmented && boxes->isUsable()) return true;
    }
    return false;
}

void rewriteRemainingMovies(const SessionFolder& folder, const SessionManifest& manifest, const CrashRecovery::MovieRepair& repair) {
    for (const auto& movie : moviesOf(folder, manifest)) {
        const auto boxes = platform::MovieBoxScan::scan(movie.string());
        if (!boxes || !boxes->isFragmented || !boxes->isUsable()) continue;
        repaired(movie, repair);
        const auto after = platform::MovieBoxScan::scan(movie.string());
        if (after && !after->isFragmented)
            platform::logNotice(lcCapture(), QStringLiteral("Rewrote %1 of %2 into a plain movie")
                                                 .arg(QString::fromStdString(movie.filename().string()), nameOf(folder)));
    }
}

// Whether another copy of the app runs for this user: the one listening on the single-instance
// socket, when that is not this process.
bool anotherCopyRuns() {
    const auto listener = platform::SingleInstance::listeningProcess(platform::SingleInstance::defaultDirectory());
    return listener && *listener != ::getpid();
}

// Takes the folder for the pass. A folder whose lock the file system refuses (no lock service
// on a network share) is still ours when no other copy of the app runs to hold it.
bool hold(const SessionFolder& folder) {
    const int error = ActiveRecordings::tryInsert(folder);
    if (error == 0) return true;
    const QString reason = QString::fromUtf8(std::strerror(error));
    if (error == EWOULDBLOCK) {
        platform::logInfo(lcCapture(), QStringLiteral("Left %1 alone: another copy of the app holds it").arg(nameOf(folder)));
    } else if (anotherCopyRuns()) {
        platform::logError(lcCapture(), QStringLiteral("Left %1 for later: its folder can’t be locked (%2) and another copy of the app is running")
                                            .arg(nameOf(folder), reason));
    } else {
        platform::logNotice(lcCapture(), QStringLiteral("Recovering %1 without a lock: its folder can’t be locked (%2) and no other copy of the app is running")
                                             .arg(nameOf(folder), reason));
        return true;
    }
    ActiveRecordings::remove(folder);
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
        if (!longest && !mayHoldRecording(folder)) {
            platform::logNotice(lcCapture(), QStringLiteral("%1 has nothing recorded; removing it").arg(nameOf(folder)));
            // Only what the app wrote goes: a file the user put in the folder keeps it.
            if (auto removed = cleanUpSessionFolder(folder, lcCapture()); !removed)
                return platform::unexpected(SessionFileError{removed.error()});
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
    finishInterruptedDeletions(*recordingsFolder);
    for (const StoredSession& session : loadSessions(*recordingsFolder)) {
        const bool interrupted = session.manifest.status == SessionManifest::Status::recording;
        if (!interrupted && session.manifest.status != SessionManifest::Status::recovered) continue;
        if (!interrupted && !hasFragmentedMovie(session.folder, session.manifest)) continue;
        if (ActiveRecordings::contains(session.folder)) continue;
        // Held from here on, so another copy launching now leaves it to us; it may have taken
        // the folder first, or finished it before we looked again.
        if (!hold(session.folder)) continue;
        const auto current = SessionManifest::read(session.folder);
        if (!current || current->status != session.manifest.status) {
            ActiveRecordings::remove(session.folder);
            continue;
        }
        if (!interrupted) {
            rewriteRemainingMovies(session.folder, *current, repair);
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
