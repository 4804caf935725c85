#pragma once
// The model behind the Storage tab: the "Sessions" directory of the recordings folder in use,
// and the "Clean up now" flow: count the expired recordings off the GUI thread, ask, delete,
// report. Lives as long as the settings window; GUI thread only, and observers hear of a
// property only when it changes.

#include "library/SessionCleanupError.h"
#include "session/SessionFolder.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace norvale {

class AppSettings;

class StorageSettingsModel final : public QObject {
    Q_OBJECT
public:
    struct Cleanup {
        enum class Kind { idle, checking, confirming, cleaning, finished };
        Kind kind = Kind::idle;
        int count = 0;   // confirming only: at least 1
        QString text;    // finished only

        static Cleanup idle() { return {}; }
        static Cleanup checking() { return {Kind::checking, 0, {}}; }
        static Cleanup confirming(int count) { return {Kind::confirming, count, {}}; }
        static Cleanup cleaning() { return {Kind::cleaning, 0, {}}; }
        static Cleanup finished(QString text) { return {Kind::finished, 0, std::move(text)}; }
        friend bool operator==(const Cleanup& a, const Cleanup& b) {
            if (a.kind != b.kind) return false;
            if (a.kind == Kind::confirming) return a.count == b.count;
            if (a.kind == Kind::finished) return a.text == b.text;
            return true;
        }
    };
    using Clock = std::function<std::chrono::sys_seconds()>;

    // `settings` is not owned and outlives the model. `root` is the recordings folder to work in;
    // none: the one in use, read at each operation.
    explicit StorageSettingsModel(AppSettings& settings, std::optional<std::filesystem::path> root = std::nullopt,
                                  QObject* parent = nullptr);

    AppSettings& settings() const { return m_settings; }
    const std::optional<std::filesystem::path>& sessionsDirectory() const { return m_sessionsDirectory; }
    const Cleanup& cleanup() const { return m_cleanup; }

    // The sessions that must not be deleted now (open in editors); none by default.
    std::function<std::vector<SessionFolder>()> sessionsInUse = [] { return std::vector<SessionFolder>(); };
    // Shows a folder in the file manager; set by the window.
    std::function<void(const std::filesystem::path&)> reveal;
    // The current date; the system clock by default.
    Clock now;

    // Finds the "Sessions" directory of the recordings folder. Nothing is made: a recordings
    // folder without one (no take yet) gives none, as does no recordings folder.
    void refresh();
    void showInFinder();
    // "Clean up now": counts, then asks (`confirming`) or reports that nothing is old enough.
    QCoro::Task<> prepareCleanup();
    // "Delete": deletes what is expired now and reports it.
    QCoro::Task<> cleanUp();
    // Drops a confirmation or a finished text; a count or a deletion under way goes on.
    void resetCleanup();
    // The dialog's title while confirming, else empty.
    QString confirmationTitle() const;

    static QString cleanupMessage(const std::vector<SessionFolder>& deleted,
                                  const std::vector<SessionCleanupError>& failures, int64_t days);
    // "1 day", "30 days"; "1 recording", "2 recordings".
    static QString dayCount(int64_t days);
    static QString recordingCount(int64_t count);

signals:
    void sessionsDirectoryChanged();
    void cleanupChanged();

private:
    void setCleanup(Cleanup cleanup);
    std::optional<std::filesystem::path> folder() const;

    AppSettings& m_settings;   // not owned; outlives this
    const std::optional<std::filesystem::path> m_root;
    std::optional<std::filesystem::path> m_sessionsDirectory;
    Cleanup m_cleanup;
    // Lets work that finishes after this object is gone do nothing.
    const std::shared_ptr<StorageSettingsModel*> m_self = std::make_shared<StorageSettingsModel*>(this);
};

}  // namespace norvale
