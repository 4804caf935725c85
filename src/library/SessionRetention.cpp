/*
 * Decides which session folders may be deleted, passes each to a removal helper and reports what
 * happened. Deletion by age starts from the listing and filters it, while deletion after an export
 * or by choice reads the manifest afresh and requires the folder to lie in the current sessions
 * directory. On each path the held test comes before the removal, so a take in progress stops it.
 * The background forms run the same functions on the global thread pool.
 */
#include "library/SessionRetention.h"

#include "library/ActiveRecordings.h"
#include "library/CurrentRecordingsFolder.h"
#include "library/RecordingTitles.h"
#include "library/SessionFolderDeletion.h"
#include "platform/core/Logger.h"

#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <set>
#include <sys/stat.h>

namespace norvale {

namespace {

// The folder as its path components, "." and ".." resolved and a trailing "/" dropped.
std::vector<std::string> components(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    std::vector<std::string> parts;
    // Normalising is textual and reads no links. "/r/Sessions/./a/" and "/r/Sessions/a" both give
    // "/", "r", "Sessions", "a"; the trailing slash leaves an empty last part, which is dropped
    // here.
    for (const auto& part : absolute.lexically_normal()) {
        if (!part.empty()) parts.push_back(part.string());
    }
    return parts;
}

// The key of the chosen-recordings deletion: the standard path, one trailing "/" removed.
std::string pathKey(const SessionFolder& folder) { return ActiveRecordings::key(folder); }

// Normalising keeps a trailing "/", which leaves no filename, so for "/r/Sessions/a/" the name
// comes from the parent path "/r/Sessions/a".
QString folderName(const SessionFolder& folder) {
    const std::filesystem::path normal = folder.url.lexically_normal();
    return QString::fromStdString(normal.has_filename() ? normal.filename().string() : normal.parent_path().filename().string());
}

QString errnoText(int code) { return QString::fromUtf8(std::strerror(code)); }

// Calling an empty std::function would throw, so the fallback for callers that pass no test is
// chosen here.
bool held(const SessionFolder& folder, const SessionRetention::HeldTest& test) {
    return test ? test(folder) : ActiveRecordings::contains(folder);
}

// A real folder directly in the "Sessions" of the recordings folder in use.
bool isInCurrentSessions(const SessionFolder& folder) {
    const auto recordings = currentRecordingsFolder();
    if (!recordings) return false;
    auto parent = components(folder.url);
    if (parent.empty()) return false;
    // What is left must equal the sessions directory exactly, so the directory itself and a folder
    // two levels below it both fail.
    parent.pop_back();
    return parent == components(*recordings / kSessionsDirectoryName);
}

// An allow-list: a status not named here, such as recording, does not expire by age, and a new one
// is kept until it is added.
bool mayExpire(SessionManifest::Status status) {
    return status == SessionManifest::Status::finalised || status == SessionManifest::Status::edited ||
           status == SessionManifest::Status::exported;
}

// The display title of a chosen recording, for its failure.
QString displayTitle(const SessionManifest& manifest) {
    if (manifest.title) {
        if (auto title = sanitizedTitle(QString::fromStdString(*manifest.title))) return *title;
    }
    return defaultTitle(manifest.createdAt, RecordingDateFormat::current());
}

}  // namespace

std::vector<SessionFolder> SessionRetention::expiredSessions(const std::vector<StoredSession>& sessions, int64_t days,
                                                             std::chrono::sys_seconds now,
                                                             const std::vector<SessionFolder>& keeping) {
    std::vector<SessionFolder> expired;
    // Zero means never delete, and a negative count would put the cut-off in the future, where
    // finished sessions would all look old.
    if (days < 1) return expired;
    const std::chrono::sys_seconds cutOff = now - std::chrono::seconds(days * kSecondsPerDay);
    std::set<std::vector<std::string>> keep;
    for (const SessionFolder& folder : keeping) keep.insert(components(folder.url));
    for (const StoredSession& session : sessions) {
        // Strictly before the cut-off: with 7 days that is 604,800 seconds before now, and a
        // session created exactly then stays.
        if (session.manifest.createdAt < cutOff && mayExpire(session.manifest.status) &&
            !keep.count(components(session.folder.url))) {
            expired.push_back(session.folder);
        }
    }
    return expired;
}

SessionRetention::Report SessionRetention::deleteExpired(int64_t days, const std::vector<SessionFolder>& keeping,
                                                         std::chrono::sys_seconds now,
                                                         std::optional<std::filesystem::path> recordingsFolder,
                                                         const HeldTest& isHeld) {
    Report report;
    if (!recordingsFolder) recordingsFolder = currentRecordingsFolder();
    if (!recordingsFolder) return report;
    // The listing is newest first, so the report is too. A folder that fails is recorded and the
    // loop goes on.
    for (const SessionFolder& folder : expiredSessions(loadSessions(*recordingsFolder), days, now, keeping)) {
        // Finished but still held: a take of another copy is finishing there.
        if (held(folder, isHeld)) continue;
        if (auto removed = cleanUpSessionFolder(folder, lcApp()); !removed) {
            const QString reason = errnoText(removed.error().code);
            platform::logError(lcApp(), QStringLiteral("Couldn’t delete session %1: %2").arg(folderName(folder), reason));
            report.failures.push_back({folderName(folder), reason});
            continue;
        }
        report.deleted.push_back(folder);
    }
    if (!report.deleted.empty()) {
        platform::logInfo(lcApp(), QStringLiteral("Deleted %1 sessions older than %2 days").arg(report.deleted.size()).arg(days));
    }
    return report;
}

platform::Expected<bool, SessionCleanupError> SessionRetention::deleteAfterExport(const SessionFolder& folder,
                                                                                  const std::filesystem::path& exportedTo,
                                                                                  bool deletes, const HeldTest& isHeld) {
    if (!deletes) return false;
    // Read now, so the status tested below is the one on disk. When it cannot be read, the session
    // is kept.
    auto manifest = SessionManifest::read(folder);
    if (!manifest) {
        platform::logError(lcApp(), QStringLiteral("Kept session %1: its manifest is unreadable").arg(folderName(folder)));
        return false;
    }
    struct stat st {};
    // stat follows links, so a link is judged by its target. A missing file, a directory or an
    // empty file is no proof of an export, and the session stays.
    const bool sizeKnown = ::stat(exportedTo.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (manifest->status == SessionManifest::Status::recording || !sizeKnown || st.st_size <= 0) return false;
    std::error_code ec;
    // Links are resolved on both sides, otherwise an export reached through a link could seem to
    // lie outside the folder.
    const auto exportParts = components(std::filesystem::weakly_canonical(exportedTo, ec));
    const auto folderParts = components(std::filesystem::weakly_canonical(folder.url, ec));
    // A prefix test on whole components: "/r/Sessions/a/out" lies inside "/r/Sessions/a", but
    // "/r/Sessions/a 2/out" does not. The size test comes first because std::equal reads as many
    // export components as the folder has.
    if (exportParts.size() >= folderParts.size() && std::equal(folderParts.begin(), folderParts.end(), exportParts.begin())) {
        return false;   // the export lies inside the session folder
    }
    if (!isInCurrentSessions(folder) || held(folder, isHeld)) return false;
    if (auto removed = cleanUpSessionFolder(folder, lcApp()); !removed) {
        return platform::unexpected(SessionCleanupError{folderName(folder), errnoText(removed.error().code)});
    }
    platform::logInfo(lcApp(), QStringLiteral("Deleted session %1 after export").arg(folderName(folder)));
    return true;
}

SessionRetention::Report SessionRetention::deleteChosen(const std::vector<SessionFolder>& chosen,
                                                        const std::vector<SessionFolder>& inUse,
                                                        const HeldTest& isRecording) {
    Report report;
    std::set<std::string> inUseKeys;
    for (const SessionFolder& folder : inUse) inUseKeys.insert(pathKey(folder));
    for (const SessionFolder& folder : chosen) {
        auto manifest = SessionManifest::read(folder);
        // The null test must come first, since the next one dereferences the manifest. Past this
        // branch a manifest exists, which the failure below needs for its title.
        if (!manifest || manifest->status == SessionManifest::Status::recording || held(folder, isRecording) ||
            inUseKeys.count(pathKey(folder))) {
            platform::logNotice(lcApp(), QStringLiteral("Kept session %1: it’s in use").arg(folderName(folder)));
            report.kept.push_back(folder);
            continue;
        }
        // The user asked for this recording to go: the whole folder goes. deleteSessionFolder
        // refuses a link in the folder's place (ENOTDIR) and never follows one inside.
        auto removed = isInCurrentSessions(folder)
                           ? deleteSessionFolder(folder)
                           : platform::Expected<void, platform::FileError>(platform::unexpected(
                                 platform::FileError{EXDEV, "delete", folder.url.string()}));
        if (!removed) {
            const QString reason = removed.error().code == EXDEV
                                       ? QStringLiteral("It isn’t in the recordings folder in use.")
                                       : errnoText(removed.error().code);
            platform::logError(lcApp(), QStringLiteral("Couldn’t delete session %1: %2").arg(folderName(folder), reason));
            report.failures.push_back({displayTitle(*manifest), reason});
            continue;
        }
        report.deleted.push_back(folder);
        platform::logInfo(lcApp(), QStringLiteral("Deleted session %1").arg(folderName(folder)));
    }
    return report;
}

std::vector<int64_t> SessionRetention::dayChoices(int64_t including) {
    std::vector<int64_t> choices = {0, 7, 30, 90};
    // A negative or already listed value adds nothing; 14 gives 0, 7, 14, 30, 90.
    if (including < 0 || std::find(choices.begin(), choices.end(), including) != choices.end()) return choices;
    choices.push_back(including);
    std::sort(choices.begin(), choices.end());
    return choices;
}

platform::Continuation<SessionRetention::Report> SessionRetention::deleteExpiredInBackground(
    int64_t days, std::vector<SessionFolder> keeping, std::chrono::sys_seconds now,
    std::optional<std::filesystem::path> recordingsFolder) {
    platform::Continuation<Report> continuation;
    // Everything is captured by value, since this function may return before the job starts.
    // Without a recordings folder, the one in use is looked up on the pool thread.
    QThreadPool::globalInstance()->start([=] { continuation.resume(deleteExpired(days, keeping, now, recordingsFolder)); });
    return continuation;
}

platform::Continuation<platform::Expected<bool, SessionCleanupError>> SessionRetention::deleteAfterExportInBackground(
    SessionFolder folder, std::filesystem::path exportedTo, bool deletes) {
    platform::Continuation<platform::Expected<bool, SessionCleanupError>> continuation;
    QThreadPool::globalInstance()->start([=] { continuation.resume(deleteAfterExport(folder, exportedTo, deletes)); });
    return continuation;
}

platform::Continuation<SessionRetention::Report> SessionRetention::deleteChosenInBackground(
    std::vector<SessionFolder> chosen, std::vector<SessionFolder> inUse, HeldTest isRecording) {
    platform::Continuation<Report> continuation;
    // The test is called on the pool thread, so whatever it captures must be usable there until
    // the job ends.
    QThreadPool::globalInstance()->start([=] { continuation.resume(deleteChosen(chosen, inUse, isRecording)); });
    return continuation;
}

}  // namespace norvale
