/*
 * Supplies the editor's export callbacks, filling only those still empty, so a callback set
 * beforehand stays in place and a second call changes nothing.
 */
#include "export/EditorExportServices.h"

#include "export/FrameExporter.h"

namespace norvale {

void addExportServices(EditorModelSeams& seams, ExportModelServices services) {
    if (!seams.makeExport) {
        // The callback can run long after this function has returned, so it holds its own copy of
        // the services.
        seams.makeExport = [services](SessionMedia media, EditDecisionList edits, AppSettings& settings,
                                      std::optional<QString> title, ExportModel::OnExported onExported) {
            return std::make_shared<ExportModel>(std::move(media), std::move(edits), settings, std::move(title),
                                                 std::move(onExported), services);
        };
    }
    if (!seams.showSessionCleanup) {
        seams.showSessionCleanup = [](ExportModel& model, SessionCleanup cleanup) { model.setSessionCleanup(cleanup); };
    }
    if (!seams.cancelExport) {
        seams.cancelExport = [](ExportModel& model) {
            // Without a task there is nothing to cancel and the call does nothing.
            if (model.task()) model.task()->cancel();
        };
    }
    if (!seams.makeFrameExporter) {
        seams.makeFrameExporter = [](SessionMedia media, platform::MediaTime time, int64_t frameRate,
                                     std::optional<QString> title, std::chrono::sys_seconds createdAt) {
            // Named after the creation time; it serves both a missing title and one that
            // sanitising empties.
            const QString fallback = ExportModel::defaultName(createdAt);
            // A title the cleaning left nothing of counts as none.
            const QString name = title ? ExportFolder::sanitisedFileName(*title, fallback) : fallback;
            return std::make_shared<FrameExporter>(FrameExporter{std::move(media), time, frameRate, name});
        };
    }
}

}  // namespace norvale
