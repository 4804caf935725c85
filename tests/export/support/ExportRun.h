#pragma once
// Runs an export of a made take the way the exporter does: composition in export mode, the
// soundtrack rendered into a work folder, then the movie written. Also reads exported movies
// back with the ffmpeg tools (loudness, true peak, a tone's level).

#include "editor/CompositionBuilder.h"
#include "export/AudioRenderer.h"
#include "export/Exporter.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace norvale::test {

struct ExportRunResult {
    std::optional<AudioRenderer::Output> soundtrack;
    SampleFeed::Counts counts;
    std::vector<ExportProgress> progress;
    platform::Size size;
};

// Writes `movie`; `workFolder` receives the soundtrack files. `onProgress` (any thread) may
// stop `stop`.
platform::Expected<ExportRunResult, ExportFailure> exportMovie(const SessionMedia& media, const EditDecisionList& edits,
                                                               const ExportOptions& options,
                                                               const std::filesystem::path& workFolder,
                                                               const std::filesystem::path& movie,
                                                               std::stop_source* stop = nullptr,
                                                               std::function<void(const ExportProgress&)> onProgress = {});

// Waits for a continuation, pumping the GUI thread's events.
template <class T>
std::optional<T> await(platform::Continuation<T> continuation);

struct LoudnessReading {
    double integratedLufs = 0;
    double truePeakDbtp = 0;
};
// ffmpeg's ebur128 filter on the movie's first sound track.
std::optional<LoudnessReading> measureLoudness(const std::string& path);
// The amplitude of a `hz` tone in [first, last) seconds of mono samples at 48 kHz.
double toneAmplitude(const std::vector<float>& samples, double hz, double first, double last);

}  // namespace norvale::test
