// Frames composed a second at 1920×1080 with a bubble that moves every frame:
//   1. compose only: decoded screen and camera frames held in memory, every request composed
//      (no repeats), at the export's quality (Lanczos, NV12 out) and the preview's (bilinear,
//      BGRA out);
//   2. end to end: a 20 s 1080p60 screen movie and a 720p30 camera movie read through the
//      composition (decode, map, compose; NV12 out);
//   3. the peer: ffmpeg decoding the same two files through a filter graph that crops and
//      Lanczos-scales the camera, joins a mask PNG with alphamerge, overlays it at a moving
//      place and converts to NV12, writing nothing.
// CPU seconds per frame are printed for each. Run it again under `taskset -c 0,1` for two cores.

#include "editor/CompositionBuilder.h"
#include "platform/media/AssetReader.h"
#include "platform/media/CompositionVideoReader.h"
#include "support/ChildProcess.h"
#include "support/PeerEncoding.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

using namespace norvale;
using platform::MediaTime;
using platform::PixelBuffer;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;
constexpr int kSeconds = 20;
constexpr double kBubbleSize = 0.24;

struct Figures {
    int frames = 0;
    double wall = 0;
    double cpu = 0;
    void print(const char* what) const {
        std::printf("%-44s %6d frames  %7.1f frames/s  %.4f CPU s/frame  (wall %.1f s)\n", what, frames,
                    frames / wall, cpu / std::max(frames, 1), wall);
    }
};

using bench::now;
using bench::run;

// A bubble that travels across the picture over the take, a keyframe every frame.
BubbleTrack movingBubble() {
    BubbleTrack track;
    track.fades = BubbleTrack::makeFades(true, {});
    BubbleEdits edits;
    for (int i = 0; i <= kSeconds * 30; ++i) {
        const double f = static_cast<double>(i) / (kSeconds * 30);
        edits.keyframes.push_back({i / 30.0, BubblePlacement{{0.15 + 0.7 * f, 0.8 - 0.5 * f}, kBubbleSize, {}}});
    }
    track.edits = edits;
    return track;
}

SessionMedia session(const std::string& take) {
    SessionMedia m;
    m.screen = *platform::Asset::open(take + "-screen.mov");
    m.camera = *platform::Asset::open(take + "-camera.mov");
    m.screenTrack = m.screen->tracks().front();
    m.cameraTrack = m.camera->tracks().front();
    m.bubbleTrack = movingBubble();
    m.contentSize = {kWidth, kHeight};
    m.duration = m.screen->duration();
    return m;
}

std::vector<PixelBuffer> decode(const platform::Asset& asset, int count) {
    std::vector<PixelBuffer> frames;
    auto reader = platform::AssetReader::create(asset, asset.tracks().front(), {MediaTime::invalid(), true});
    while (static_cast<int>(frames.size()) < count) {
        auto sample = (*reader)->copyNextSampleBuffer();
        if (!sample) break;
        frames.push_back(sample->pixelBuffer());
    }
    return frames;
}

// Every request of `frames` edited frames composed, one in flight at a time per slot.
Figures composeOnly(const BuiltComposition& built, const std::vector<PixelBuffer>& screens,
                    const std::vector<PixelBuffer>& cameras, int frames) {
    auto compositor = built.videoComposition.makeCompositor();
    auto renderContext = std::make_shared<platform::VideoRenderContext>(compositor->pixelFormat(), kWidth, kHeight);
    const auto& instruction = built.videoComposition.instructions.front();
    const int cameraTrack = *built.context->cameraTrackID;
    Figures f;
    const double cpu0 = bench::cpuSeconds(RUSAGE_SELF), wall0 = now();
    std::vector<std::future<platform::CompositionResult>> inFlight;
    for (int i = 0; i < frames; ++i) {
        auto promise = std::make_shared<std::promise<platform::CompositionResult>>();
        inFlight.push_back(promise->get_future());
        std::map<int, PixelBuffer> sources{{built.context->screenTrackID, screens[static_cast<size_t>(i) % screens.size()]},
                                           {cameraTrack, cameras[static_cast<size_t>(i / 2) % cameras.size()]}};
        compositor->startRequest(std::make_shared<platform::VideoCompositionRequest>(
            MediaTime(i, kFps), instruction, renderContext, std::move(sources),
            [promise](platform::CompositionResult r) { promise->set_value(std::move(r)); }));
        if (inFlight.size() >= 2) {
            inFlight.front().get();
            inFlight.erase(inFlight.begin());
        }
    }
    for (auto& r : inFlight) r.get();
    f.frames = frames;
    f.wall = now() - wall0;
    f.cpu = bench::cpuSeconds(RUSAGE_SELF) - cpu0;
    return f;
}

Figures endToEnd(const BuiltComposition& built) {
    Figures f;
    const double cpu0 = bench::cpuSeconds(RUSAGE_SELF), wall0 = now();
    // Read as the export reads: frames composed several at once, sources decoded ahead.
    auto options = platform::CompositionVideoReader::Options::readingAhead();
    options.highQualityRendering = true;
    platform::CompositionVideoReader reader(built.composition, built.videoComposition, options);
    while (auto sample = reader.copyNextSampleBuffer()) ++f.frames;
    if (reader.error()) std::printf("end to end failed: %s\n", reader.error()->text.c_str());
    f.wall = now() - wall0;
    f.cpu = bench::cpuSeconds(RUSAGE_SELF) - cpu0;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    std::printf("composition benchmark: %d×%d at %d fps, %d s, %d usable cores\n", kWidth, kHeight, kFps, kSeconds,
                bench::usableCores());

    // The take: a busy 1080p60 screen and a 720p30 camera with a marker, both HEVC; made once
    // and kept for later runs (in $NORVALE_BENCH_CACHE, default the temporary folder).
    const std::string take = bench::keptTake("composition", kSeconds);
    const std::string seconds = std::to_string(kSeconds);
    if (!bench::makeScreenAndCameraOnce(take, kSeconds)) {
        std::printf("could not make the take with ffmpeg\n");
        return 1;
    }
    const SessionMedia media = session(take);
    const EditDecisionList edits(media.duration);
    const auto exported = buildComposition(media, edits, {.frameRate = kFps, .mode = CompositionMode::exportMovie, .renderSize = {kWidth, kHeight}});
    const auto preview = buildComposition(media, edits, {.frameRate = kFps, .mode = CompositionMode::preview, .renderSize = {kWidth, kHeight}});
    if (!exported || !preview) {
        std::printf("could not build the composition\n");
        return 1;
    }

    // The mask of the bubble's size for the peer, as we draw it.
    const int side = static_cast<int>(std::lround(kHeight * kBubbleSize));
    const auto mask = BubbleRenderer::makeMask(side, side * BubbleStyle().cornerRadius);
    QImage maskImage(side, side, QImage::Format_Grayscale8);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) maskImage.scanLine(y)[x] = mask->at(x, y);
    maskImage.save(QString::fromStdString(root + "/mask.png"));

    const auto screens = decode(*media.screen, 60);
    const auto cameras = decode(*media.camera, 30);
    const int composeFrames = 600;
    composeOnly(*exported, screens, cameras, 30);   // warm the scalers and the chrome cache
    const Figures high = composeOnly(*exported, screens, cameras, composeFrames);
    const Figures fast = composeOnly(*preview, screens, cameras, composeFrames);
    const Figures ours = endToEnd(*exported);

    // The peer: the same drawing as a filter graph, NV12 out, nothing written.
    const std::string graph =
        "[1:v]crop=720:720:280:0,scale=" + std::to_string(side) + ":" + std::to_string(side) +
        ":flags=lanczos,format=yuva420p[cam];[2:v]format=gray,scale=" + std::to_string(side) + ":" + std::to_string(side) +
        "[m];[cam][m]alphamerge[bubble];[0:v][bubble]overlay=x='288+1344*t/" + seconds + "':y='648-540*t/" + seconds +
        "':format=yuv420:eof_action=pass,format=nv12[out]";
    Figures peer;
    double peerCpu = 0;
    const double wall0 = now();
    const int rc = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", take + "-screen.mov", "-i",
                        take + "-camera.mov", "-loop", "1", "-i", root + "/mask.png", "-filter_complex", graph, "-map",
                        "[out]", "-frames:v", std::to_string(kFps * kSeconds), "-f", "null", "-"},
                       &peerCpu);
    peer.wall = now() - wall0;
    peer.cpu = peerCpu;
    peer.frames = kFps * kSeconds;

    high.print("compose only, export (Lanczos, NV12)");
    fast.print("compose only, preview (bilinear, BGRA)");
    ours.print("end to end, export (decode + compose, NV12)");
    if (rc != 0) {
        std::printf("ffmpeg filter graph: failed to run\n");
        return 1;
    }
    peer.print("ffmpeg filter graph (decode + draw, NV12)");
    std::printf("ratio end to end / ffmpeg: %.2f× its frames/s, %.2f× its CPU s per frame\n",
                (ours.frames / ours.wall) / (peer.frames / peer.wall), (ours.cpu / ours.frames) / (peer.cpu / peer.frames));
    std::printf("ratio compose only (export) / ffmpeg end to end: %.2f× its frames/s\n",
                (high.frames / high.wall) / (peer.frames / peer.wall));
    return 0;
}
