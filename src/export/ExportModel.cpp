/*
 * Keeps the state of one export, from its options to its result, and runs it. The phase goes from
 * configuring to exporting and then to finished or failed, while a cancelled run goes back to
 * configuring. Options stay in the model until start() writes them to the settings; a chosen
 * folder is stored at once. The run is a coroutine that holds the model only through a guarded
 * pointer, so the model may be destroyed meanwhile: its destructor cancels the shared task and the
 * run cleans up alone. Setters emit their signal only when the value really changes.
 */
#include "export/ExportModel.h"

#include "export/Exporter.h"
#include "library/ExportWorkFolder.h"
#include "library/FolderDialogChooser.h"
#include "library/RecoveryNotifications.h"
#include "platform/core/FreedMemory.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/SerialQueue.h"
#include "platform/system/ActivityInhibitor.h"

#include <QGuiApplication>

#include <cmath>
#include <ctime>

namespace norvale {

namespace fs = std::filesystem;

namespace {

const QString kMovieExtension = QStringLiteral(".mp4");

QString lastComponent(const fs::path& url) { return QString::fromStdString(url.filename().string()); }

// Resumes the awaiting coroutine on a later turn of the GUI thread's event loop.
platform::Continuation<bool> laterTurn() {
    platform::Continuation<bool> turn;
    platform::postToMainThread([turn] { turn.resume(true); });
    return turn;
}

}  // namespace

ExportModel::ExportModel(SessionMedia media, EditDecisionList edits, AppSettings& settings, std::optional<QString> title,
                         OnExported onExported, Services services, QObject* parent)
    : QObject(parent),
      m_media(std::move(media)),
      m_edits(std::move(edits)),
      m_settings(settings),
      m_onExported(std::move(onExported)),
      m_services(std::move(services)) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_services.makeExporter) {
        m_services.makeExporter = [](const SessionMedia& m, const EditDecisionList& e, const ExportOptions& o,
                                     const fs::path& workRoot) -> std::unique_ptr<ExportRunner> {
            return std::make_unique<Exporter>(m, e, o, workRoot);
        };
    }
    if (!m_services.chooser) {
        m_ownChooser = std::make_unique<FolderDialogChooser>();
        m_services.chooser = m_ownChooser.get();
    }
    if (!m_services.workRoot) {
        m_services.workRoot = ExportWorkFolder::defaultRoot().value_or(fs::temp_directory_path() / "org.norvale.Norvale Exports");
    }
    if (!m_services.isApplicationActive) {
        m_services.isApplicationActive = [] { return QGuiApplication::focusWindow() != nullptr; };
    }

    m_defaultName = defaultName(m_media.manifest.createdAt);
    m_fileName = title ? sanitisedFileName(*title, m_defaultName) : m_defaultName;
    const int64_t storedRate = m_settings.exportFrameRate();
    // Any stored rate other than 30 or 60 is replaced: 24 gives 60.
    m_frameRate = storedRate == 30 || storedRate == 60 ? static_cast<int>(storedRate) : 60;
    m_quality = m_settings.exportQuality();
    m_codec = m_settings.exportCodec();
    m_normalisesLoudness = m_settings.normalisesLoudness();
    m_loudnessTarget = m_settings.loudnessTarget();
    m_folder = ExportFolder::fromResolution(ExportFolderBookmark::resolve(m_settings));
    m_outputSize = Exporter::renderSize(m_media.manifest.source.contentPixelSize);
    const std::vector<PlaybackPiece> pieces = m_edits.playbackPieces();
    m_editedDuration = pieces.empty() ? 0 : pieces.back().edited.end().seconds();
    // A stored bookmark together with the standard folder means that the bookmark did not resolve;
    // with no bookmark the standard folder is the ordinary case and needs no message.
    if (m_settings.exportFolderBookmark() && !m_folder.isCustom)
        m_folderError = QStringLiteral("The folder you chose isn’t available, so this export will be saved here.");
    refreshPlannedName();
}

// The coroutine has its own reference to the task, so cancelling here stays visible to it after
// the model is gone.
ExportModel::~ExportModel() {
    // A run outlives its model only long enough to stop and clean up.
    if (m_task) m_task->cancel();
}

QString ExportModel::defaultName(std::chrono::sys_seconds date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    ::localtime_r(&t, &local);
    // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 is written "03". The time has a
    // dot, since sanitising would turn a colon into "-".
    return QStringLiteral("Recording %1-%2-%3 at %4.%5")
        .arg(local.tm_year + 1900)
        .arg(local.tm_mon + 1, 2, 10, QLatin1Char('0'))
        .arg(local.tm_mday, 2, 10, QLatin1Char('0'))
        .arg(local.tm_hour, 2, 10, QLatin1Char('0'))
        .arg(local.tm_min, 2, 10, QLatin1Char('0'));
}

void ExportModel::removeUnfinishedWorkFiles(const fs::path& directory) { ExportWorkFolder::removeUnfinished(directory); }

void ExportModel::setFileName(const QString& name) {
    if (m_fileName != name) {
        m_fileName = name;
        emit fileNameChanged();
    }
    // Also done for an unchanged name, since files in the folder may have come or gone since the
    // last search.
    refreshPlannedName();
}

void ExportModel::setFrameRate(int rate) {
    if (m_frameRate == rate) return;
    m_frameRate = rate;
    emit frameRateChanged();
}

void ExportModel::setQuality(ExportQuality quality) {
    if (m_quality == quality) return;
    m_quality = quality;
    emit qualityChanged();
}

void ExportModel::setCodec(ExportCodec codec) {
    if (m_codec == codec) return;
    m_codec = codec;
    emit codecChanged();
}

void ExportModel::setNormalisesLoudness(bool on) {
    if (m_normalisesLoudness == on) return;
    m_normalisesLoudness = on;
    emit normalisesLoudnessChanged();
}

void ExportModel::setFolder(ExportFolder folder) {
    if (!(m_folder == folder)) {
        m_folder = std::move(folder);
        emit folderChanged();
    }
    refreshPlannedName();
}

void ExportModel::setPhase(Phase phase) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_phase == phase) return;
    m_phase = std::move(phase);
    emit phaseChanged();
}

void ExportModel::setSessionCleanup(SessionCleanup cleanup) {
    if (m_sessionCleanup == cleanup) return;
    m_sessionCleanup = cleanup;
    emit sessionCleanupChanged();
}

void ExportModel::setPlannedName(std::optional<QString> name) {
    if (m_plannedName == name) return;
    m_plannedName = std::move(name);
    emit plannedNameChanged();
}

void ExportModel::setExportingFileName(QString name) {
    if (m_exportingFileName == name) return;
    m_exportingFileName = std::move(name);
    emit exportingFileNameChanged();
}

void ExportModel::setFolderError(std::optional<QString> error) {
    if (m_folderError == error) return;
    m_folderError = std::move(error);
    emit folderErrorChanged();
}

int64_t ExportModel::estimatedBytes(double editedDurationSeconds, int frameRate, ExportQuality quality, ExportCodec codec) {
    const double seconds = editedDurationSeconds > 0 ? editedDurationSeconds : 0;
    const double bitsPerSecond = static_cast<double>(ExportOptions::videoBitRate(codec, quality, frameRate) + kAudioBitRate);
    // Bits become bytes by 0.125: 10 s at 8,000,000 bit/s for picture and sound together give
    // 10,000,000 bytes. A negative duration has been made 0 above.
    return static_cast<int64_t>(std::llround(seconds * bitsPerSecond * 0.125));
}

int64_t ExportModel::estimatedBytes() const { return estimatedBytes(m_editedDuration, m_frameRate, m_quality, m_codec); }

QString ExportModel::freeName() const {
    const QString base = sanitisedFileName(m_fileName, m_defaultName);
    ExportFolder::Access access(m_folder);
    QString name = ExportFolder::freeMovieName(base, m_folder.url);
    access.stop();
    return name;
}

// A planned name is set only when it differs from the typed one: with "Demo.mp4" taken, "Demo"
// gives "Demo 2.mp4"; when "Demo" is free there is none. Outside the configuring phase the last
// answer stays.
void ExportModel::refreshPlannedName() {
    if (m_phase.kind != Phase::Kind::configuring) return;
    const QString free = freeName();
    const QString typed = sanitisedFileName(m_fileName, m_defaultName);
    setPlannedName(free == typed ? std::nullopt : std::optional<QString>(free + kMovieExtension));
}

QCoro::Task<> ExportModel::chooseFolder(QWidget* window) {
    NORVALE_ASSERT_MAIN_THREAD();
    // The model can be destroyed while the dialog is open, so after the wait it is reached only
    // through this pointer.
    QPointer<ExportModel> self(this);
    const std::optional<fs::path> chosen = co_await ExportFolder::choose(*m_services.chooser, m_folder.url, window);
    if (!self || !chosen) co_return;
    self->useChosenFolder(*chosen);
}

void ExportModel::useChosenFolder(const fs::path& url) {
    NORVALE_ASSERT_MAIN_THREAD();
    auto saved = ExportFolder::save(url, m_settings);
    if (saved) {
        setFolder(*saved);
        setFolderError(std::nullopt);
        return;
    }
    switch (saved.error()) {
    case ExportFolderError::insideSessionsFolder:
        setFolderError(description(saved.error()) + QLatin1Char(' ') + recoverySuggestion(saved.error()));
        return;
    case ExportFolderError::couldNotSave:
        platform::logError(lcExport(), QStringLiteral("Couldn’t remember the export folder: %1").arg(description(saved.error())));
        // Not custom, as no bookmark backs it: Access then starts nothing, and the stored setting
        // keeps its former value.
        setFolder(ExportFolder{url, false});
        setFolderError(QStringLiteral("This folder will be used for this export only."));
        return;
    }
}

void ExportModel::start() {
    NORVALE_ASSERT_MAIN_THREAD();
    // A second start during a run is ignored; after a finished or failed one it begins a new run.
    if (m_phase.kind == Phase::Kind::exporting) return;
    m_settings.setExportFrameRate(m_frameRate);
    m_settings.setExportQuality(m_quality);
    m_settings.setExportCodec(m_codec);
    m_settings.setNormalisesLoudness(m_normalisesLoudness);

    ExportFolder::Access access(m_folder);
    // Searched again instead of using the planned name, as a file may have appeared since.
    const QString name = freeName();
    ExportOptions options;
    options.fileName = name;
    options.frameRate = m_frameRate;
    options.quality = m_quality;
    options.codec = m_codec;
    options.normalisesLoudness = m_normalisesLoudness;
    options.loudnessTarget = m_loudnessTarget;
    options.destinationDirectory = m_folder.url;
    std::unique_ptr<ExportRunner> runner = m_services.makeExporter(m_media, m_edits, options, *m_services.workRoot);
    // Set before the phase, so that a listener to phaseChanged already finds the new name.
    setExportingFileName(name + kMovieExtension);
    setPhase(Phase::exporting(0, ExportProgress::Stage::audio));
    // Nothing to ask for: the desktop's notification server needs no permission.
    platform::logInfo(lcExport(), QStringLiteral("Exporting %1").arg(m_exportingFileName));
    m_task = std::make_shared<ExportTask>();
    runExport(QPointer<ExportModel>(this), m_task, std::move(runner), std::move(access));
}

// What the run needs is passed by value and so lives in the coroutine until its end, even when the
// model is gone. The guarded pointer is tested anew after a wait and before the model is used, as
// the model may be destroyed during the wait.
QCoro::Task<> ExportModel::runExport(QPointer<ExportModel> self, std::shared_ptr<ExportTask> task,
                                     std::unique_ptr<ExportRunner> runner, ExportFolder::Access access) {
    // The run starts once start() has returned: whoever started it always finds the model
    // exporting with a task to cancel, even when the run ends before its first wait.
    const platform::Continuation<bool> started = laterTurn();
    co_await started;
    std::shared_ptr<void> activity = platform::ActivityInhibitor::begin(QStringLiteral("Exporting a recording"));
    const ExportRunner::Progress progress = [self](ExportProgress report) {
        // Reports are moved to the GUI thread, and the phase is tested there: one that arrives
        // after the run has ended must not put the model back to exporting.
        platform::postToMainThread([self, report] {
            if (self && self->m_phase.kind == Phase::Kind::exporting)
                self->setPhase(Phase::exporting(report.fraction, report.stage));
        });
    };
    // A run stopped before it began makes nothing.
    ExportRunner::Result result = platform::unexpected(ExportFailure::cancelled());
    if (!task->isCancelled()) {
        // Named first: temporaries inside a co_await expression are destroyed twice by this compiler.
        QCoro::Task<ExportRunner::Result> running = runner->run(progress, task->stopToken());
        result = co_await std::move(running);
    }
    if (self && result) {
        // Copied, because the model that holds the callback can be destroyed while it is awaited.
        // The phase is still exporting during this wait, so the finished state comes only after
        // the callback's work.
        const OnExported onExported = self->m_onExported;
        if (onExported) co_await onExported(*result);
    }
    if (self) {
        // A finished file counts even when cancelling was asked for too late: only a failed result
        // is weighed against the cancellation.
        if (result) {
            self->finish(*result);
        } else {
            self->fail(result.error(), task->isCancelled());
        }
    }
    // Released after the callback, so that the activity and the folder access cover its work as
    // well.
    activity.reset();
    access.stop();
    task->markEnded();
    // The encoders, the soundtrack and the frames in flight are gone with the runner.
    runner.reset();
    platform::FreedMemory::giveBack();
}

void ExportModel::applyProgress(ExportProgress progress) {
    platform::postToMainThread([self = QPointer<ExportModel>(this), progress] {
        if (self && self->m_phase.kind == Phase::Kind::exporting)
            self->setPhase(Phase::exporting(progress.fraction, progress.stage));
    });
}

void ExportModel::finish(const fs::path& url) {
    // Dropped before the phase changes, so that listeners find no task left to cancel; the
    // coroutine still holds its own reference.
    m_task.reset();
    platform::logInfo(lcExport(), QStringLiteral("Exported %1").arg(lastComponent(url)));
    setPhase(Phase::finished(url));
    postExportFinishedNotification(lastComponent(url));
}

void ExportModel::fail(const ExportFailure& failure, bool taskCancelled) {
    m_task.reset();
    // Stopping can surface as some other error from the runner, so the task's own flag counts as a
    // cancellation as well.
    if (failure.isCancelled() || taskCancelled) {
        platform::logInfo(lcExport(), QStringLiteral("Export cancelled"));
        setPhase(Phase::configuring());
        // Has an effect only once the phase is configuring, hence after setPhase().
        refreshPlannedName();
        return;
    }
    // A failure that is no cancellation must carry a render error, as it is dereferenced here
    // without a test.
    const QString message = description(*failure.renderError);
    platform::logError(lcExport(), QStringLiteral("Export failed: %1").arg(message));
    setPhase(Phase::failed(message));
}

void ExportModel::postExportFinishedNotification(const QString& fileName) {
    // Shown only while none of our windows is active, as the user is elsewhere.
    if (m_services.isApplicationActive()) return;
    // Without a given adapter, one on the session bus lives exactly as long as the post.
    RecoveryNotifications* given = m_services.notifications;
    // The lambda must capture nothing: its closure is gone at the end of this statement while the
    // coroutine may still be waiting, whereas parameters are copied into the coroutine. A given
    // adapter has to outlive the post.
    [](RecoveryNotifications* notifications, bool owned, QString body) -> QCoro::Task<> {
        const std::optional<QString> error =
            co_await notifications->notify(QStringLiteral("Export finished"), body, QStringLiteral("complete"));
        if (error) platform::logError(lcExport(), QStringLiteral("Couldn’t post the export notification: %1").arg(*error));
        if (owned) delete notifications;
    }(given ? given : new RecoveryNotifications(), !given, QStringLiteral("“%1” is ready.").arg(fileName));
}

}  // namespace norvale
