// Editor reads of an hour-long take, each beside ffmpeg doing the same work in the same run:
// - waveform: WaveformProvider's peaks (100 per second) of a 60-minute AAC track, against
//   `ffmpeg -i audio.mov -map 0:a:0 -f null -` decoding it;
// - thumbnails: the strip's 120 pictures of a 60-minute 1080p movie at full view (one per 30 s,
//   1 s tolerance), then the 30 of a window zoomed 8 times, against ffmpeg seeking to each time
//   and scaling that one frame.
// The movies are made once with ffmpeg and kept in the folder given (default /tmp); the length
// in minutes is the first argument (default 60).

#include "editor/ThumbnailStrip.h"
#include "editor/WaveformProvider.h"
#include "platform/media/Asset.h"
#include "platform/media/ImageGenerator.h"
#include "support/ChildProcess.h"

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace norvale;
namespace fs = std::filesystem;

namespace {

constexpr double kToleranceSeconds = 1;
const platform::Size kThumbnailSize{160, 90};

double ffmpegFrames(const fs::path& movie, const std::vector<double>& times) {
    const double start = bench::now();
    for (double t : times) {
        bench::run({"ffmpeg", "-v", "error", "-ss", std::to_string(t), "-i", movie.string(), "-frames:v", "1", "-vf",
                    "scale=160:90", "-f", "null", "-"});
    }
    return bench::now() - start;
}

double ourFrames(const platform::Asset& asset, const std::vector<double>& times, int& made) {
    std::vector<platform::MediaTime> mediaTimes;
    for (double t : times) mediaTimes.push_back(platform::MediaTime::fromSeconds(t, 600));
    const auto tolerance = platform::MediaTime::fromSeconds(kToleranceSeconds, 600);
    made = 0;
    const double start = bench::now();
    platform::ImageGenerator::generateImages(asset, mediaTimes, kThumbnailSize, tolerance, tolerance, {},
                                             [&](platform::MediaTime, auto picture) { made += picture ? 1 : 0; });
    return bench::now() - start;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const double duration = minutes * 60.0;
    const fs::path audio = folder / ("norvale-bench-editor-audio-" + std::to_string(minutes) + ".mov");
    const fs::path movie = folder / ("norvale-bench-editor-screen-" + std::to_string(minutes) + ".mov");
    std::printf("making %d-minute movies (once)...\n", minutes);
    if (!bench::makeMovieOnce(audio, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", std::to_string(duration),
                      "-c:a", "aac", "-b:a", "128k"}) ||
        !bench::makeMovieOnce(movie, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=10", "-t", std::to_string(duration), "-c:v",
                      "libx264", "-preset", "ultrafast", "-crf", "30", "-g", "20", "-pix_fmt", "yuv420p"})) {
        std::fprintf(stderr, "ffmpeg could not make the movies\n");
        return 1;
    }

    // Waveform.
    auto audioAsset = platform::Asset::open(audio.string());
    if (!audioAsset) return 1;
    double start = bench::now();
    auto peaks = WaveformProvider::peaks(**audioAsset, 100);
    const double ours = bench::now() - start;
    start = bench::now();
    bench::run({"ffmpeg", "-v", "error", "-i", audio.string(), "-map", "0:a:0", "-f", "null", "-"});
    const double peer = bench::now() - start;
    const size_t count = peaks && *peaks ? (**peaks).values.size() : 0;
    std::printf("waveform of %d min: %.2f s (%zu peaks); ffmpeg decoding it: %.2f s; ratio ours / ffmpeg %.2f\n", minutes,
                ours, count, peer, ours / peer);

    // Thumbnails: a full strip, then the window zoomed 8 times around the middle.
    auto movieAsset = platform::Asset::open(movie.string());
    if (!movieAsset) return 1;
    const double step = ThumbnailStrip::stepFor(duration, 1);
    std::vector<double> full;
    for (int k = 0; k < 120; ++k) full.push_back(std::min(k * step, duration - 0.05));
    const double zoomedStep = ThumbnailStrip::stepFor(duration, 8);
    std::vector<double> zoomed;
    const double windowStart = std::floor(duration / 2 / zoomedStep) * zoomedStep;
    for (int k = 0; k < 30; ++k) zoomed.push_back(std::min(windowStart + k * zoomedStep, duration - 0.05));
    int madeFull = 0, madeZoomed = 0;
    const double oursFull = ourFrames(**movieAsset, full, madeFull);
    const double oursZoomed = ourFrames(**movieAsset, zoomed, madeZoomed);
    const double peerFull = ffmpegFrames(movie, full);
    const double peerZoomed = ffmpegFrames(movie, zoomed);
    std::printf("strip of %d min at full view: %d pictures in %.2f s; ffmpeg %.2f s; ratio %.2f\n", minutes, madeFull,
                oursFull, peerFull, oursFull / peerFull);
    std::printf("strip zoomed 8x: %d pictures in %.2f s; ffmpeg %.2f s; ratio %.2f\n", madeZoomed, oursZoomed, peerZoomed,
                oursZoomed / peerZoomed);
    return 0;
}
