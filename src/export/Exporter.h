#pragma once
// One export run of a loaded session and its edits into an MPEG-4 movie: a private work folder
// for the soundtrack, the composed pictures (read in export mode) and the rendered soundtrack
// pulled through two sample feeds into one asset writer (H.264 or HEVC and AAC, its movie header
// at the front) inside a hidden, locked staging folder in the destination, then the movie moved
// into place under a free name without ever replacing a file. Every way out removes what the
// run made. Used once; the run is driven from the GUI thread, the work runs on the renderer's
// and the feeds' queues and the writer's threads.

#include "editor/BuiltComposition.h"
#include "export/ExportFailure.h"
#include "export/ExportOptions.h"
#include "export/ExportRunner.h"
#include "export/ProgressReporter.h"
#include "export/SampleFeed.h"
#include "platform/core/Continuation.h"
#include "platform/core/Expected.h"
#include "session/EditDecisionList.h"
#include "session/SessionMedia.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace norvale {

// Where a test may step in. Checkpoints: 1 after the composition is built, 2 after the
// soundtrack is rendered, 3 after the movie is written; each runs before the cancellation
// test that follows it.
struct ExporterHooks {
    std::function<void(int checkpoint)> atCheckpoint;
    std::function<void(const std::filesystem::path& candidate)> beforeMove;   // before each move
    bool withoutNoReplaceMove = false;   // as on a file system that refuses RENAME_NOREPLACE
};

class Exporter final : public ExportRunner {
public:
    // The largest picture an export writes.
    static constexpr double kMaximumWidth = 1920;
    static constexpr double kMaximumHeight = 1080;

    Exporter(SessionMedia media, EditDecisionList edits, ExportOptions options, std::filesystem::path temporaryDirectory);

    const ExportOptions& options() const { return m_options; }

    using Hooks = ExporterHooks;
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    // The whole run: `options().fileName` must be a safe file name (isSafeFileName). Returns the
    // movie's path in the destination. Failures are logged under "export" where they arise.
    QCoro::Task<Result> run(Progress progress, std::stop_token stop) override;

    // Moves `written` into `directory` as `base` + ".mp4", or the first free name with a
    // counter, never over anything: a name taken meanwhile is chosen again, three times at most,
    // then writeFailed("No free file name").
    static platform::Expected<std::filesystem::path, RenderError> moveIntoPlace(const std::filesystem::path& written,
                                                                                const std::filesystem::path& directory,
                                                                                const QString& base,
                                                                                const Hooks& hooks = {});
    static constexpr int kMoveAttempts = 3;

    // The content fitted into 1920 × 1080 (never enlarged), each side rounded and made even,
    // at least 2.
    static platform::Size renderSize(platform::Size contentSize);

    using MovieResult = platform::Expected<SampleFeed::Counts, ExportFailure>;
    // Writes `composition` (and the soundtrack file, when there is one) into `output` at
    // `size`, reporting the video stage through `reporter`. A stop of `stop` stops both feeds
    // and ends with the cancellation. Failures are logged under "export" as the run logs them.
    // `reporter` must outlive the run.
    platform::Continuation<MovieResult> writeMovie(const BuiltComposition& composition,
                                                   const std::optional<std::filesystem::path>& soundtrack,
                                                   const std::filesystem::path& output, platform::Size size,
                                                   ProgressReporter& reporter, std::stop_token stop = {});

private:
    const SessionMedia m_media;
    const EditDecisionList m_edits;
    const ExportOptions m_options;
    const std::filesystem::path m_temporaryDirectory;   // the root of the run's work folder
    Hooks m_hooks;
};

}  // namespace norvale
