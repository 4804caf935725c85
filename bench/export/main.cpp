// Export speed: a 60 s 1080p60 take with a camera and two sound tracks, edited (two cuts, a 2×
// range, a quieter stretch), exported as H.264 at the standard quality with loudness
// normalisation to −16 LUFS:
//   1. ours: the soundtrack rendered (mix, levelling, measuring, limiting) and the movie written
//      (composition read in export mode, repeated pictures held, x264 and AAC, header first);
//   2. the peer: ffmpeg doing the same edit in one filter graph (trim/atrim, setpts/atempo,
//      concat; the camera cropped, scaled, masked and overlaid; amix, volume; loudnorm in two
//      passes) with libx264 at the same preset, rate, profile and key-frame interval, AAC
//      160 kbit/s, header first.
// Wall and CPU seconds of each and both outputs' loudness (ffmpeg's ebur128) are printed. Run it
// again under `taskset -c 0,1` for two cores.

#include "editor/BubbleRenderer.h"
#include "editor/CompositionBuilder.h"
#include "export/AudioRenderer.h"
#include "export/Exporter.h"
#include "platform/core/Logger.h"
#include "support/ChildProcess.h"
#include "support/PeerEncoding.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using namespace norvale;
using platform::MediaTime;
using platform::TimeRange;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;
constexpr int kSeconds = 60;
constexpr double kBubbleSize = 0.24;
constexpr double kTarget = -16;
// What the offline H.264 input uses (its standard preset), and so the peer too.
const char* const kPreset = "medium";

using bench::now;
using bench::run;

struct Loudness {
    double integrated = NAN;
    double truePeak = NAN;
};

Loudness measure(const std::string& path) {
    std::string out;
    run({"ffmpeg", "-nostats", "-hide_banner", "-i", path, "-map", "0:a:0", "-filter:a", "ebur128=peak=true", "-f", "null", "-"},
        nullptr, &out);
    Loudness l;
    const auto summary = out.rfind("Summary:");
    if (summary == std::string::npos) return l;
    const std::string tail = out.substr(summary);
    std::smatch m;
    if (std::regex_search(tail, m, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) l.integrated = std::stod(m[1]);
    if (std::regex_search(tail, m, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)"))) l.truePeak = std::stod(m[1]);
    return l;
}

template <class T>
QCoro::Task<> awaitInto(platform::Continuation<T> continuation, std::optional<T>& into, bool& done) {
    into = co_await continuation;
    done = true;
}

template <class T>
std::optional<T> await(platform::Continuation<T> continuation) {
    std::optional<T> result;
    bool done = false;
    auto task = awaitInto(std::move(continuation), result, done);
    // Sleeps until the continuation posts its resumption: a loop that only polls would spend a
    // core of its own, counted as ours, and take it from the export on a small machine.
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return result;
}

TimeRange range(double start, double end) {
    return TimeRange::fromStartEnd(MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(end, 600));
}

SessionMedia session(const std::string& take) {
    SessionMedia m;
    m.screen = *platform::Asset::open(take + "-screen.mov");
    m.camera = *platform::Asset::open(take + "-camera.mov");
    m.audio = *platform::Asset::open(take + "-audio.mov");
    m.screenTrack = m.screen->tracks().front();
    m.cameraTrack = m.camera->tracks().front();
    m.cameraSize = platform::Size{1280, 720};
    const auto sound = m.audio->tracks(platform::MediaType::audio);
    m.microphoneTrack = sound.at(0);
    m.systemAudioTrack = sound.at(1);
    BubbleTrack bubble;
    bubble.fades = BubbleTrack::makeFades(true, {});
    BubbleEdits edits;
    edits.keyframes = {{0, BubblePlacement{{0.15, 0.8}, kBubbleSize, {}}}};
    bubble.edits = edits;
    m.bubbleTrack = bubble;
    m.contentSize = {kWidth, kHeight};
    m.duration = m.screen->duration();
    return m;
}

EditDecisionList edits(const MediaTime& duration) {
    EditDecisionList e(duration);
    e.cuts = {range(10, 15), range(30, 35)};
    e.setSpeed(2, range(40, 50));
    e.setVolume(0.5f, range(20, 25));
    return e;
}

// The peer's filter graph: bubble drawn on the whole screen movie, then the kept pieces; without
// video for loudnorm's measuring pass.
std::string peerGraph(int side, const std::string& loudnorm, bool withVideo) {
    const int x = static_cast<int>(std::lround(0.15 * kWidth - side / 2.0));
    const int y = static_cast<int>(std::lround(0.8 * kHeight - side / 2.0));
    std::string g;
    if (withVideo)
        g += "[1:v]crop=720:720:280:0,scale=" + std::to_string(side) + ":" + std::to_string(side) +
             ":flags=lanczos,format=yuva420p[cam];[2:v]format=gray,scale=" + std::to_string(side) + ":" +
             std::to_string(side) + "[m];[cam][m]alphamerge[bubble];[0:v][bubble]overlay=x=" + std::to_string(x) +
             ":y=" + std::to_string(y) + ":format=yuv420:eof_action=pass,split=5[v0][v1][v2][v3][v4];";
    g += "[3:a:0][3:a:1]amix=inputs=2:normalize=0,volume=enable='between(t,20,25)':volume=0.5,asplit=5[a0][a1][a2][a3][a4];";
    struct Piece { double start, end; bool fast; };
    const Piece pieces[] = {{0, 10, false}, {15, 30, false}, {35, 40, false}, {40, 50, true}, {50, 60, false}};
    std::string concat;
    for (int i = 0; i < 5; ++i) {
        const auto& p = pieces[i];
        const std::string s = std::to_string(p.start), e = std::to_string(p.end), n = std::to_string(i);
        if (withVideo) {
            g += "[v" + n + "]trim=" + s + ":" + e + ",setpts=" + (p.fast ? "(PTS-STARTPTS)/2" : "PTS-STARTPTS") + "[pv" + n + "];";
            concat += "[pv" + n + "]";
        }
        g += "[a" + n + "]atrim=" + s + ":" + e + ",asetpts=PTS-STARTPTS" + (p.fast ? ",atempo=2" : "") + "[pa" + n + "];";
        concat += "[pa" + n + "]";
    }
    if (withVideo)
        return g + concat + "concat=n=5:v=1:a=1[cv][ca];[cv]fps=" + std::to_string(kFps) + ",format=yuv420p[outv];[ca]" +
               loudnorm + ",aresample=48000[outa]";
    return g + concat + "concat=n=5:v=0:a=1[ca];[ca]" + loudnorm + ",aresample=48000[outa]";
}

std::string jsonValue(const std::string& text, const std::string& key) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex("\"" + key + "\"\\s*:\\s*\"([^\"]+)\""))) return m[1];
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    std::printf("export benchmark: %d×%d at %d fps, %d s, H.264 standard, normalised to %.0f LUFS, %d usable cores\n",
                kWidth, kHeight, kFps, kSeconds, kTarget, bench::usableCores());

    // The take is made once and kept for later runs (in $NORVALE_BENCH_CACHE, default the
    // temporary folder): making it costs more than the export itself on a small machine.
    const std::string take = bench::keptTake("export", kSeconds);
    const std::string seconds = std::to_string(kSeconds);
    if (!bench::makeScreenAndCameraOnce(take, kSeconds) ||
        !bench::makeMovieOnce(take + "-audio.mov",
                              {"-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.08:seed=3,volume='0.3+0.7*gt(sin(2*PI*0.7*t),0)':eval=frame",
                               "-f", "lavfi", "-i", "sine=f=660:sample_rate=48000", "-t", seconds, "-map", "0:a", "-map", "1:a",
                               "-ar", "48000", "-ac", "1", "-c:a", "aac", "-b:a", "128k"})) {
        std::printf("could not make the take with ffmpeg\n");
        return 1;
    }
    const SessionMedia media = session(take);
    const EditDecisionList e = edits(media.duration);

    // The mask of the bubble's size for the peer, as we draw it.
    const int side = static_cast<int>(std::lround(kHeight * kBubbleSize));
    const auto mask = BubbleRenderer::makeMask(side, side * BubbleStyle().cornerRadius);
    QImage maskImage(side, side, QImage::Format_Grayscale8);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) maskImage.scanLine(y)[x] = mask->at(x, y);
    maskImage.save(QString::fromStdString(root + "/mask.png"));

    // Ours.
    ExportOptions options;
    options.frameRate = kFps;
    options.loudnessTarget = kTarget;
    const double cpu0 = bench::cpuSeconds(RUSAGE_SELF), wall0 = now();
    const platform::Size size = Exporter::renderSize(media.contentSize);
    auto built = buildComposition(media, e, {.frameRate = kFps, .mode = CompositionMode::exportMovie, .renderSize = size});
    if (!built) {
        std::printf("could not build the composition\n");
        return 1;
    }
    ProgressReporter reporter(nullptr, ProgressReporter::kAudioShareWithSoundtrack);
    auto queue = std::make_shared<platform::SerialQueue>(std::string(platform::kBundleIdentifier) + ".audioRenderer");
    AudioRenderer renderer(*built, true, kTarget, root, queue);
    auto rendered = await(renderer.render(nullptr));
    const double renderWall = now() - wall0, renderCpu = bench::cpuSeconds(RUSAGE_SELF) - cpu0;
    if (!rendered || !*rendered || !rendered->value()) {
        std::printf("the soundtrack failed\n");
        return 1;
    }
    Exporter exporter(media, e, options, root);
    const std::string ours = root + "/ours.mp4";
    auto written = await(exporter.writeMovie(*built, rendered->value()->url, ours, size, reporter));
    const double oursWall = now() - wall0, oursCpu = bench::cpuSeconds(RUSAGE_SELF) - cpu0;
    if (!written || !*written) {
        std::printf("writing the movie failed\n");
        return 1;
    }

    // The peer: loudnorm's measuring pass, then the whole graph with its second pass.
    const std::vector<std::string> inputs = {"-i", take + "-screen.mov", "-i", take + "-camera.mov", "-loop", "1", "-i",
                                             root + "/mask.png", "-i", take + "-audio.mov"};
    const std::vector<std::string> audioInputs = {"-f", "lavfi", "-i", "nullsrc", "-f", "lavfi", "-i", "nullsrc", "-f", "lavfi",
                                                  "-i", "nullsrc", "-i", take + "-audio.mov"};
    const std::string target = "I=" + std::to_string(kTarget) + ":TP=-1:LRA=11";
    std::vector<std::string> measureArgs = {"ffmpeg", "-hide_banner", "-nostats", "-y"};
    measureArgs.insert(measureArgs.end(), audioInputs.begin(), audioInputs.end());
    const std::vector<std::string> measureTail = {"-filter_complex", peerGraph(side, "loudnorm=" + target + ":print_format=json", false),
                                                  "-map", "[outa]", "-f", "null", "-"};
    measureArgs.insert(measureArgs.end(), measureTail.begin(), measureTail.end());
    std::string measured;
    double peerCpu1 = 0, peerCpu2 = 0;
    const double peerWall0 = now();
    const int rc1 = run(measureArgs, &peerCpu1, &measured);
    const std::string second = "loudnorm=" + target + ":measured_I=" + jsonValue(measured, "input_i") +
                               ":measured_TP=" + jsonValue(measured, "input_tp") + ":measured_LRA=" +
                               jsonValue(measured, "input_lra") + ":measured_thresh=" + jsonValue(measured, "input_thresh") +
                               ":offset=" + jsonValue(measured, "target_offset") + ":linear=true";
    const std::string peer = root + "/peer.mp4";
    std::vector<std::string> encodeArgs = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    encodeArgs.insert(encodeArgs.end(), inputs.begin(), inputs.end());
    const std::string rate = std::to_string(ExportOptions::videoBitRate(ExportCodec::h264, ExportQuality::standard, kFps));
    const std::vector<std::string> encodeTail = {
        "-filter_complex", peerGraph(side, second, true), "-map", "[outv]", "-map", "[outa]", "-c:v", "libx264", "-preset", kPreset,
        "-profile:v", "high", "-coder", "cabac", "-b:v", rate, "-g", std::to_string(2 * kFps), "-bf", "2",
        "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-c:a", "aac", "-b:a", "160k", "-ar",
        "48000", "-ac", "2", "-movflags", "+faststart", "-shortest", peer};
    encodeArgs.insert(encodeArgs.end(), encodeTail.begin(), encodeTail.end());
    const int rc2 = run(encodeArgs, &peerCpu2);
    const double peerWall = now() - peerWall0;
    if (rc1 != 0 || rc2 != 0) {
        std::printf("ffmpeg failed (%d, %d)\n", rc1, rc2);
        return 1;
    }

    const Loudness oursLoudness = measure(ours);
    const Loudness peerLoudness = measure(peer);
    const auto counts = written->value();
    std::printf("ours: soundtrack %.1f s wall, %.1f s CPU; whole export %.1f s wall, %.1f s CPU; %lld frames encoded, %lld held\n",
                renderWall, renderCpu, oursWall, oursCpu, static_cast<long long>(counts.encoded), static_cast<long long>(counts.held));
    std::printf("ffmpeg (preset %s, two loudnorm passes): %.1f s wall, %.1f s CPU\n", kPreset, peerWall, peerCpu1 + peerCpu2);
    std::printf("loudness: ours %.2f LUFS, true peak %.2f dBTP; ffmpeg %.2f LUFS, true peak %.2f dBTP (target %.0f)\n",
                oursLoudness.integrated, oursLoudness.truePeak, peerLoudness.integrated, peerLoudness.truePeak, kTarget);
    std::printf("speed: ours %.2f× ffmpeg's (wall), CPU ours / ffmpeg %.2f\n", peerWall / oursWall,
                oursCpu / (peerCpu1 + peerCpu2));
    return 0;
}
