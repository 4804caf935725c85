#pragma once
// The seam between the export model and one export run: the real Exporter, or a stand-in for
// views and model tests. A run is started once; it reports progress from any thread and ends on
// the GUI thread with the written movie's path, a render error, or the cancellation.

#include "export/ExportFailure.h"
#include "export/ExportOptions.h"
#include "export/ExportProgress.h"
#include "platform/core/Expected.h"
#include "session/EditDecisionList.h"
#include "session/SessionMedia.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

namespace norvale {

class ExportRunner {
public:
    using Result = platform::Expected<std::filesystem::path, ExportFailure>;
    using Progress = std::function<void(ExportProgress)>;   // any thread

    virtual ~ExportRunner() = default;
    // A stop of `stop` ends the run with ExportFailure::cancelled(), leaving nothing behind.
    virtual QCoro::Task<Result> run(Progress progress, std::stop_token stop) = 0;
};

// Makes the runner of one export: media, edits, options and the root of the work folders.
using ExporterFactory = std::function<std::unique_ptr<ExportRunner>(
    const SessionMedia&, const EditDecisionList&, const ExportOptions&, const std::filesystem::path& workRoot)>;

}  // namespace norvale
