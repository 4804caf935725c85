/*
 * Tracks where recorded sessions are kept and deletes those past the retention age. Cleanup is a
 * small state machine in m_cleanup: prepareCleanup() goes from checking to confirming or finished,
 * cleanUp() from cleaning to finished, and resetCleanup() back to idle. Counting and deleting run
 * in the background while the coroutines wait, so after the wait each checks that the model still
 * exists, and prepareCleanup() also that the state is still its own.
 */
#include "settings/StorageSettingsModel.h"

#include "library/CurrentRecordingsFolder.h"
#include "library/SessionRetention.h"
#include "library/SessionsDirectory.h"
#include "platform/core/Continuation.h"
#include "session/AppSettings.h"

#include <QThreadPool>

#include <system_error>

namespace norvale {

StorageSettingsModel::StorageSettingsModel(AppSettings& settings, std::optional<std::filesystem::path> root, QObject* parent)
    : QObject(parent), now([] { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }),
      m_settings(settings), m_root(std::move(root)) {}

// A root given at construction wins; otherwise the current folder is looked up on each call, so a
// change shows at the next refresh().
std::optional<std::filesystem::path> StorageSettingsModel::folder() const {
    return m_root ? m_root : currentRecordingsFolder();
}

void StorageSettingsModel::refresh() {
    std::optional<std::filesystem::path> directory;
    if (const auto recordings = folder()) {
        const std::filesystem::path sessions = *recordings / std::string(kSessionsDirectoryName);
        // With an error code, a missing or unreadable folder gives false instead of throwing, and
        // `directory` stays empty.
        std::error_code error;
        if (std::filesystem::is_directory(sessions, error)) directory = sessions;
    }
    if (directory == m_sessionsDirectory) return;
    m_sessionsDirectory = std::move(directory);
    emit sessionsDirectoryChanged();
}

void StorageSettingsModel::showInFinder() {
    if (m_sessionsDirectory && reveal) reveal(*m_sessionsDirectory);
}

QCoro::Task<> StorageSettingsModel::prepareCleanup() {
    const int64_t days = m_settings.sessionRetentionDays();
    if (days <= 0) co_return;
    if (m_cleanup.kind == Cleanup::Kind::checking || m_cleanup.kind == Cleanup::Kind::cleaning) co_return;
    setCleanup(Cleanup::checking());
    // Collected here, on the calling thread; the worker below gets copies and does not touch the
    // model.
    const std::vector<SessionFolder> keeping = sessionsInUse ? sessionsInUse() : std::vector<SessionFolder>();
    const std::chrono::sys_seconds date = now();
    const std::optional<std::filesystem::path> recordings = folder();

    platform::Continuation<size_t> counted;
    QThreadPool::globalInstance()->start([=] {
        const std::vector<StoredSession> sessions = recordings ? loadSessions(*recordings) : std::vector<StoredSession>();
        counted.resume(SessionRetention::expiredSessions(sessions, days, date, keeping).size());
    });
    // Expires with the model, so it must be checked after the wait before any member is read.
    std::weak_ptr<StorageSettingsModel*> self = m_self;
    const std::optional<size_t> count = co_await counted;
    if (self.expired() || !count) co_return;
    // A "Delete" or a reset that came meanwhile owns the state now.
    if (m_cleanup.kind != Cleanup::Kind::checking) co_return;
    // The count was made for the old number of days: a count for 30 days says nothing about 7.
    if (m_settings.sessionRetentionDays() != days) {
        setCleanup(Cleanup::idle());
        co_return;
    }
    if (*count == 0) setCleanup(Cleanup::finished(QStringLiteral("No recordings are older than %1.").arg(dayCount(days))));
    else setCleanup(Cleanup::confirming(int(*count)));
}

QCoro::Task<> StorageSettingsModel::cleanUp() {
    const int64_t days = m_settings.sessionRetentionDays();
    if (days <= 0) co_return;
    // Only a running deletion blocks this one. A check still under way is overtaken, and
    // prepareCleanup() then drops its count.
    if (m_cleanup.kind == Cleanup::Kind::cleaning) co_return;
    setCleanup(Cleanup::cleaning());
    const std::vector<SessionFolder> keeping = sessionsInUse ? sessionsInUse() : std::vector<SessionFolder>();
    std::weak_ptr<StorageSettingsModel*> self = m_self;
    const auto report = co_await SessionRetention::deleteExpiredInBackground(days, keeping, now(), m_root);
    if (self.expired() || !report) co_return;
    setCleanup(Cleanup::finished(cleanupMessage(report->deleted, report->failures, days)));
}

void StorageSettingsModel::resetCleanup() {
    // Work under way keeps its state, so reopening the window does not hide it.
    if (m_cleanup.kind == Cleanup::Kind::checking || m_cleanup.kind == Cleanup::Kind::cleaning) return;
    setCleanup(Cleanup::idle());
}

QString StorageSettingsModel::confirmationTitle() const {
    if (m_cleanup.kind != Cleanup::Kind::confirming) return {};
    return QStringLiteral("Delete %1 older than %2?")
        .arg(recordingCount(m_cleanup.count), dayCount(m_settings.sessionRetentionDays()));
}

// Reports the deletions and only the first failure: 2 deleted and 3 failed gives "Deleted 2
// recordings." followed by the text and suggestion for the first of the three. With nothing to
// report it says that no recordings are old enough.
QString StorageSettingsModel::cleanupMessage(const std::vector<SessionFolder>& deleted,
                                             const std::vector<SessionCleanupError>& failures, int64_t days) {
    QStringList sentences;
    if (!deleted.empty()) sentences << QStringLiteral("Deleted %1.").arg(recordingCount(int64_t(deleted.size())));
    if (!failures.empty()) {
        const QString text = description(failures.front());
        const QString reason = recoverySuggestion(failures.front());
        if (!text.isEmpty()) sentences << text;
        if (!reason.isEmpty()) sentences << reason;
    }
    if (!sentences.isEmpty()) return sentences.join(QLatin1Char(' '));
    return QStringLiteral("No recordings are older than %1.").arg(dayCount(days));
}

QString StorageSettingsModel::dayCount(int64_t days) {
    return days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(days);
}

QString StorageSettingsModel::recordingCount(int64_t count) {
    return count == 1 ? QStringLiteral("1 recording") : QStringLiteral("%1 recordings").arg(count);
}

void StorageSettingsModel::setCleanup(Cleanup cleanup) {
    // Setting an equal state emits nothing, so listeners hear only of real changes.
    if (cleanup == m_cleanup) return;
    m_cleanup = std::move(cleanup);
    emit cleanupChanged();
}

}  // namespace norvale
