#pragma once
// One export run of a loaded session and its edits into an MPEG-4 movie. This part writes the
// movie: the composed pictures (read in export mode) and the rendered soundtrack pulled through
// two sample feeds into one asset writer, H.264 or HEVC and AAC, its movie header at the front.
// Used once; the writing runs on the feeds' queues and the writer's threads, the result comes
// back through a continuation on the GUI thread.

#include "editor/BuiltComposition.h"
#include "export/ExportFailure.h"
#include "export/ExportOptions.h"
#include "export/ProgressReporter.h"
#include "export/SampleFeed.h"
#include "platform/core/Continuation.h"
#include "platform/core/Expected.h"
#include "session/EditDecisionList.h"
#include "session/SessionMedia.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace norvale {

class Exporter {
public:
    // The largest picture an export writes.
    static constexpr double kMaximumWidth = 1920;
    static constexpr double kMaximumHeight = 1080;

    Exporter(SessionMedia media, EditDecisionList edits, ExportOptions options, std::filesystem::path temporaryDirectory);

    const ExportOptions& options() const { return m_options; }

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
    const std::filesystem::path m_temporaryDirectory;
};

}  // namespace norvale
