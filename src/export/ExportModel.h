#pragma once
// The state and logic behind one export of one recording: the choices the export sheet shows,
// the file's name and folder with the planned free name, the size estimate, the run with its
// progress, and what follows when the run finishes, fails or is cancelled (log lines, the
// "Export finished" notification). Lives on the GUI thread; the run reports progress from its
// own threads and every report reaches the model on the GUI thread through a QPointer, so a
// report never keeps a closed editor's model alive. Observers are told of a field only when
// its value changes.

#include "export/ExportFolder.h"
#include "export/ExportProgress.h"
#include "export/ExportRunner.h"
#include "export/ExportTask.h"
#include "platform/core/Geometry.h"
#include "session/AppSettings.h"
#include "session/EditDecisionList.h"
#include "session/SessionCleanup.h"
#include "session/SessionMedia.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace norvale {

class RecoveryNotifications;

// What the model uses from outside; every member has the product's default.
struct ExportModelServices {
    ExporterFactory makeExporter;                       // default: the real Exporter
    FolderChooser* chooser = nullptr;                   // not owned; default: the Qt folder dialog
    std::optional<std::filesystem::path> workRoot;      // default: ExportWorkFolder::defaultRoot()
    RecoveryNotifications* notifications = nullptr;     // not owned; default: one on the session bus
    std::function<bool()> isApplicationActive;          // default: a window of ours has the focus
};

class ExportModel final : public QObject {
    Q_OBJECT

public:
    struct Phase {
        enum class Kind { configuring, exporting, finished, failed };
        Kind kind = Kind::configuring;
        double fraction = 0;                                // exporting
        ExportProgress::Stage stage = ExportProgress::Stage::audio;   // exporting
        std::filesystem::path url;                          // finished: the written movie
        QString message;                                    // failed: the error's description

        static Phase configuring() { return {}; }
        static Phase exporting(double fraction, ExportProgress::Stage stage) {
            return {Kind::exporting, fraction, stage, {}, {}};
        }
        static Phase finished(std::filesystem::path url) { return {Kind::finished, 0, {}, std::move(url), {}}; }
        static Phase failed(QString message) { return {Kind::failed, 0, {}, {}, std::move(message)}; }
        friend bool operator==(const Phase&, const Phase&) = default;
    };

    // What became of the recording after the export; set by the editor model.
    using SessionCleanup = norvale::SessionCleanup;

    // Called on the GUI thread with the written movie before the phase becomes finished.
    using OnExported = std::function<QCoro::Task<>(std::filesystem::path)>;

    using Services = ExportModelServices;

    static constexpr int64_t kAudioBitRate = 160'000;   // counted in the estimate with or without sound

    // `settings` is not owned and outlives the model. `title`: the recording's title, if any.
    ExportModel(SessionMedia media, EditDecisionList edits, AppSettings& settings, std::optional<QString> title,
                OnExported onExported, Services services = {}, QObject* parent = nullptr);
    ~ExportModel() override;

    // "Recording 2025-03-07 at 09.05": the date in the process's time zone, Gregorian.
    static QString defaultName(std::chrono::sys_seconds date);
    // Removes the work folders that unfinished exports left in `directory`; never fails.
    static void removeUnfinishedWorkFiles(const std::filesystem::path& directory);

    const QString& fileName() const { return m_fileName; }
    void setFileName(const QString& name);
    int frameRate() const { return m_frameRate; }
    void setFrameRate(int rate);
    ExportQuality quality() const { return m_quality; }
    void setQuality(ExportQuality quality);
    ExportCodec codec() const { return m_codec; }
    void setCodec(ExportCodec codec);
    bool normalisesLoudness() const { return m_normalisesLoudness; }
    void setNormalisesLoudness(bool on);
    const ExportFolder& folder() const { return m_folder; }
    void setFolder(ExportFolder folder);
    const Phase& phase() const { return m_phase; }
    void setPhase(Phase phase);
    // The name with ".mp4" the export will use because the typed one is taken; none when free.
    const std::optional<QString>& plannedName() const { return m_plannedName; }
    const QString& exportingFileName() const { return m_exportingFileName; }
    SessionCleanup sessionCleanup() const { return m_sessionCleanup; }
    void setSessionCleanup(SessionCleanup cleanup);
    const std::optional<QString>& folderError() const { return m_folderError; }

    platform::Size outputSize() const { return m_outputSize; }
    double editedDuration() const { return m_editedDuration; }   // seconds
    double loudnessTarget() const { return m_loudnessTarget; }   // LUFS
    const SessionMedia& media() const { return m_media; }
    const EditDecisionList& edits() const { return m_edits; }
    AppSettings& settings() const { return m_settings; }
    const QString& defaultName() const { return m_defaultName; }

    // The running export's handle; none outside a run. Cancel it to stop the export.
    const std::shared_ptr<ExportTask>& task() const { return m_task; }

    int64_t estimatedBytes() const;
    static int64_t estimatedBytes(double editedDurationSeconds, int frameRate, ExportQuality quality, ExportCodec codec);

    void refreshPlannedName();
    // The typed name (or the default), with a counter when taken; no extension.
    QString freeName() const;

    // Asks for a folder window-modal on `window` and uses the answer; a cancel changes nothing.
    QCoro::Task<> chooseFolder(QWidget* window);
    void useChosenFolder(const std::filesystem::path& url);

    // Starts an export with the current choices (ignored while one runs).
    void start();
    // Any thread.
    void applyProgress(ExportProgress progress);

signals:
    void fileNameChanged();
    void frameRateChanged();
    void qualityChanged();
    void codecChanged();
    void normalisesLoudnessChanged();
    void folderChanged();
    void phaseChanged();
    void plannedNameChanged();
    void exportingFileNameChanged();
    void sessionCleanupChanged();
    void folderErrorChanged();

private:
    // The run; checks the model through `self` after every wait, as it may be gone.
    static QCoro::Task<> runExport(QPointer<ExportModel> self, std::shared_ptr<ExportTask> task,
                                   std::unique_ptr<ExportRunner> runner, ExportFolder::Access access);
    void finish(const std::filesystem::path& url);
    void fail(const ExportFailure& failure, bool taskCancelled);
    void postExportFinishedNotification(const QString& fileName);
    void setPlannedName(std::optional<QString> name);
    void setExportingFileName(QString name);
    void setFolderError(std::optional<QString> error);

    const SessionMedia m_media;
    const EditDecisionList m_edits;
    AppSettings& m_settings;   // not owned; outlives the model
    const OnExported m_onExported;
    Services m_services;
    std::unique_ptr<FolderChooser> m_ownChooser;

    QString m_defaultName;
    QString m_fileName;
    int m_frameRate = 60;
    ExportQuality m_quality = ExportQuality::standard;
    ExportCodec m_codec = ExportCodec::h264;
    bool m_normalisesLoudness = true;
    ExportFolder m_folder;
    Phase m_phase;
    std::optional<QString> m_plannedName;
    QString m_exportingFileName;
    SessionCleanup m_sessionCleanup = SessionCleanup::kept;
    std::optional<QString> m_folderError;
    platform::Size m_outputSize;
    double m_editedDuration = 0;
    double m_loudnessTarget = -16;
    std::shared_ptr<ExportTask> m_task;
};

}  // namespace norvale
