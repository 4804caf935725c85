/*
 * Drives the asynchronous export from a plain blocking test and measures the sound of what was
 * written. Control passes from the composition to the audio renderer and then to the movie writer,
 * each step running only if the one before succeeded, while await keeps the event loop turning
 * until the current step ends. One stop token and one progress reporter serve both asynchronous
 * steps. The measuring functions stand apart from this: one reads ffmpeg's printed summary, the
 * other works on samples in memory.
 */
#include "export/support/ExportRun.h"

#include "export/FrameExporter.h"
#include "platform/core/Logger.h"
#include "support/EventLoop.h"

#include <QCoro/QCoroTask>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <regex>

namespace norvale::test {

namespace {

// Bridges a continuation to the polling loop in await. `done` is set last, so the result is in
// place by the time the loop sees it.
template <class T>
QCoro::Task<> awaitInto(platform::Continuation<T> continuation, std::optional<T>& into, bool& done) {
    into = co_await continuation;
    done = true;
}

}  // namespace

// The loop watches `done` and not the result, because a continuation can also end with an empty
// optional. `task` is kept in a variable so that the coroutine, which writes to these locals by
// reference, lives through the wait.
template <class T>
std::optional<T> await(platform::Continuation<T> continuation) {
    std::optional<T> result;
    bool done = false;
    auto task = awaitInto(std::move(continuation), result, done);
    testing::pumpUntil([&] { return done; }, std::chrono::minutes(10));
    return result;
}

// The header only declares the template, so each result type awaited from another source file
// needs an instantiation here, or the link fails.
template std::optional<AudioRenderer::Result> await(platform::Continuation<AudioRenderer::Result>);
template std::optional<Exporter::MovieResult> await(platform::Continuation<Exporter::MovieResult>);
template std::optional<FrameExporter::RenderResult> await(platform::Continuation<FrameExporter::RenderResult>);
template std::optional<FrameExporter::SaveResult> await(platform::Continuation<FrameExporter::SaveResult>);

platform::Expected<ExportRunResult, ExportFailure> exportMovie(const SessionMedia& media, const EditDecisionList& edits,
                                                               const ExportOptions& options,
                                                               const std::filesystem::path& workFolder,
                                                               const std::filesystem::path& movie, std::stop_source* stop,
                                                               std::function<void(const ExportProgress&)> onProgress) {
    ExportRunResult result;
    result.size = Exporter::renderSize(media.contentSize);
    auto built = buildComposition(media, edits,
                                  {.frameRate = options.frameRate, .mode = CompositionMode::exportMovie, .renderSize = result.size});
    if (!built) return platform::unexpected(ExportFailure::of(built.error()));
    // Guards result.progress, since reports may arrive on any thread.
    std::mutex mutex;
    ProgressReporter reporter(
        [&](ExportProgress p) {
            {
                std::lock_guard lock(mutex);
                result.progress.push_back(p);
            }
            // Called after the lock is released, so a callback that takes long or stops the export
            // does not hold up other users of the mutex.
            if (onProgress) onProgress(p);
        },
        built->audioTracks.empty() ? 0 : ProgressReporter::kAudioShareWithSoundtrack);
    std::filesystem::create_directories(workFolder);
    auto queue = std::make_shared<platform::SerialQueue>(std::string(platform::kBundleIdentifier) + ".audioRenderer");
    AudioRenderer renderer(*built, options.normalisesLoudness, options.loudnessTarget, workFolder, queue);
    // Without a stop source the token is a default one, on which a stop can never be requested.
    const std::stop_token token = stop ? stop->get_token() : std::stop_token();
    // The outcome has two layers: an empty optional means the wait ended without a result and is
    // reported as cancelled, while a present value may still hold the renderer's own failure,
    // which is passed on as it is.
    auto rendered = await(renderer.render([&](double f) { reporter.update(ExportProgress::Stage::audio, f); }, token));
    if (!rendered) return platform::unexpected(ExportFailure::cancelled());
    if (!*rendered) return platform::unexpected(rendered->error());
    result.soundtrack = rendered->value();
    Exporter exporter(media, edits, options, workFolder);
    auto written = await(exporter.writeMovie(*built, result.soundtrack ? std::optional(result.soundtrack->url) : std::nullopt,
                                             movie, result.size, reporter, token));
    if (!written) return platform::unexpected(ExportFailure::cancelled());
    if (!*written) return platform::unexpected(written->error());
    result.counts = written->value();
    std::lock_guard lock(mutex);
    return result;
}

// ffmpeg logs to stderr, hence the redirection into the pipe. Its exit status is not looked at: a
// run that fails before printing a summary ends in nullopt through the search below.
std::optional<LoudnessReading> measureLoudness(const std::string& path) {
    const std::string command = "ffmpeg -nostats -hide_banner -i '" + path +
                                "' -map 0:a:0 -filter:a ebur128=peak=true -f null - 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
    // The filter also logs running values while it works, so only text after the last "Summary:"
    // is searched. Both patterns accept -inf, which stod turns into negative infinity.
    const auto summary = out.rfind("Summary:");
    if (summary == std::string::npos) return std::nullopt;
    const std::string tail = out.substr(summary);
    std::smatch integrated;
    std::smatch peak;
    if (!std::regex_search(tail, integrated, std::regex(R"(I:\s+(-?[0-9.]+|-inf) LUFS)")) ||
        !std::regex_search(tail, peak, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)")))
        return std::nullopt;
    return LoudnessReading{std::stod(integrated[1]), std::stod(peak[1])};
}

// Correlates the samples with a cosine and a sine and combines both sums, so the tone's phase does
// not matter. A range that runs past the samples or holds less than one period gives 0.
double toneAmplitude(const std::vector<float>& samples, double hz, double first, double last) {
    // Goertzel over a whole number of the tone's periods.
    const auto begin = static_cast<size_t>(first * 48000);
    // Rounded down to whole periods, over which the two sums reject a constant offset. For 1000 Hz
    // from 0.5 to 1 s that is 500 periods, or 24000 samples.
    const size_t periods = static_cast<size_t>((last - first) * hz);
    const auto count = static_cast<size_t>(std::llround(periods * 48000.0 / hz));
    if (begin + count > samples.size() || count == 0) return 0;
    double re = 0;
    double im = 0;
    for (size_t i = 0; i < count; ++i) {
        const double phase = 2 * M_PI * hz * static_cast<double>(i) / 48000.0;
        re += samples[begin + i] * std::cos(phase);
        im += samples[begin + i] * std::sin(phase);
    }
    // A tone of amplitude A sums to A * count / 2, so 0.5 over 24000 samples gives 6000, and
    // doubling and dividing by the count returns 0.5.
    return 2 * std::hypot(re, im) / static_cast<double>(count);
}

}  // namespace norvale::test
