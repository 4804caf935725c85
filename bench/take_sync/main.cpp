// Sound against picture in the files of a take. About every 2 s the root window of the test display
// turns white (for 0.4 s) and a 20 ms click plays on the default sink, together; a take through
// the recording session (the X11 screen capture of a region of the right monitor, system audio
// from the sink's monitor, and the live microphone on a source fed from that monitor) records
// it, and ffmpeg's x11grab and pulse inputs record the same scene at the same time. Each flash
// is found by frame luma in the picture, each click by sample energy in the sound, and every
// click's offset from its flash is printed (positive: the sound comes after the picture).
//
// ffmpeg starts each of its inputs at time zero, so all its offsets of a run carry one more
// constant: how much later its sound input started than its picture input. The last rows, our
// offsets less ffmpeg's for the same flash, show whether the two agree flash by flash (what both
// saw alike, such as a player late to hand a click on, drops out there).
//
// The click is written to a pacat that stays connected with a 10 ms latency right after the
// root window was repainted, so it reaches the sink within a few milliseconds of the flash; a
// picture shows the flash from the first frame grabbed after it, up to one frame interval late.
//
// Run it under the test display and sound server: source scripts/test-env.sh;
// norvale_start_test_env; then build-rel/bench/take_sync/bench_take_sync [flashes [paplay]]; beside
// `stress-ng --cpu 2` for a busy machine.

#include "capture/CaptureSourceResolution.h"
#include "capture/ScreenCapture.h"
#include "capture/SourceCatalog.h"
#include "audio/AudioCapture.h"
#include "platform/core/HostClock.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/x11/X11ShareableContent.h"
#include "recording/RecordingSession.h"
#include "session/SessionMedia.h"
#include "support/ChildProcess.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace norvale;
using platform::MediaTime;

namespace {

constexpr int kFps = 60;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr double kPeriodSeconds = 2.0;
constexpr double kFlashSeconds = 0.4;
// How far the flashes' spacing wanders from the period, so that the flashes of two movies line
// up in one way only.
constexpr double kWanderSeconds = 0.25;
// When flash `i` comes, in seconds from the take's start.
double flashAt(int i) { return 1.0 + i * kPeriodSeconds + (i % 3) * kWanderSeconds; }

template <class T>
QCoro::Task<> awaitInto(QCoro::Task<T> task, std::optional<T>& into, bool& done) {
    into = co_await std::move(task);
    done = true;
}
template <class T>
T await(QCoro::Task<T> task) {
    std::optional<T> result;
    bool done = false;
    auto running = awaitInto(std::move(task), result, done);
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return std::move(*result);
}
void pumpUntil(int64_t hostNs) {
    while (platform::hostTimeNs() < hostNs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// What a command printed, without its last line break; empty when it failed.
std::string output(std::vector<std::string> args) {
    std::string text;
    if (bench::run(std::move(args), nullptr, &text) != 0) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A pacat connected to the default sink with a short latency, fed clicks through a pipe; or,
// with `playerPerClick`, a paplay of its own for each click, as a desktop plays an alert (its
// stream is made anew each time, so the click is heard a little after it was asked for).
class Clicker {
public:
    explicit Clicker(bool playerPerClick, std::string file) : m_playerPerClick(playerPerClick), m_file(std::move(file)) {
        if (m_playerPerClick) {
            bench::run({"sox", "-n", "-r", "48000", "-c", "2", m_file, "synth", "0.02", "sine", "1000", "vol", "0.8"});
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[0], 0);
            close(fds[0]);
            close(fds[1]);
            execlp("pacat", "pacat", "--raw", "--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=10",
                   "--client-name=bench-clicker", nullptr);
            _exit(127);
        }
        close(fds[0]);
        m_fd = fds[1];
        for (int i = 0; i < 960; ++i) {
            const float v = 0.8f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / 48000.0));
            m_click.push_back(v);
            m_click.push_back(v);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));   // connected
    }
    ~Clicker() {
        if (m_fd >= 0) close(m_fd);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    void click() {
        if (m_playerPerClick) {
            m_players.emplace_back([file = m_file] { bench::run({"paplay", file}); });
            return;
        }
        if (m_fd >= 0 && write(m_fd, m_click.data(), m_click.size() * sizeof(float)) < 0) std::perror("click");
    }

private:
    const bool m_playerPerClick;
    const std::string m_file;
    std::vector<std::jthread> m_players;
    pid_t m_pid = -1;
    int m_fd = -1;
    std::vector<float> m_click;
};

void paintRoot(const char* colour) { bench::run({"xsetroot", "-solid", colour}); }

// A source on the server fed from the default sink's monitor, as a microphone that hears the
// computer's sound; removed again at the end. Monitors are not offered as microphones.
class MonitorMicrophone {
public:
    MonitorMicrophone() {
        const std::string sink = output({"pactl", "get-default-sink"});
        m_module = output({"pactl", "load-module", "module-remap-source", "master=" + sink + ".monitor", "source_name=" + name,
                           "source_properties=device.description=Monitor-microphone"});
    }
    ~MonitorMicrophone() {
        if (!m_module.empty()) bench::run({"pactl", "unload-module", m_module});
    }
    bool loaded() const { return !m_module.empty(); }
    const std::string name = "norvale_bench_monitor_mic";

private:
    std::string m_module;
};

// Times at which the picture turns bright: each frame's mean luma (sampled on a grid) crossing
// the middle of the darkest and brightest.
std::vector<double> flashesIn(const std::string& path) {
    std::vector<std::pair<double, double>> luma;
    auto asset = platform::Asset::open(path);
    if (!asset) return {};
    const auto tracks = (*asset)->tracks(platform::MediaType::video);
    if (tracks.empty()) return {};
    auto reader = platform::AssetReader::create(**asset, tracks.front());
    if (!reader) return {};
    while (auto frame = (*reader)->copyNextSampleBuffer()) {
        const platform::PixelBuffer& p = frame->pixelBuffer();
        double sum = 0;
        int n = 0;
        for (int y = p.height() / 8; y < p.height(); y += p.height() / 4) {
            for (int x = p.width() / 8; x < p.width(); x += p.width() / 4) {
                const uint8_t* row = p.planeData(0) + static_cast<size_t>(y) * static_cast<size_t>(p.bytesPerRow(0));
                sum += p.format() == platform::PixelFormat::bgra ? row[x * 4 + 1] : row[x];
                ++n;
            }
        }
        luma.emplace_back(frame->presentationTime().seconds(), sum / std::max(n, 1));
    }
    std::vector<double> flashes;
    if (luma.empty()) return flashes;
    const auto [lo, hi] = std::minmax_element(luma.begin(), luma.end(), [](auto& a, auto& b) { return a.second < b.second; });
    const double middle = (lo->second + hi->second) / 2;
    if (hi->second - lo->second < 50) return flashes;
    for (size_t i = 1; i < luma.size(); ++i)
        if (luma[i - 1].second < middle && luma[i].second >= middle) flashes.push_back(luma[i].first);
    return flashes;
}

// Times at which a click starts in an audio track: the first sample above a tenth of full scale
// after at least half a second below it.
std::vector<double> clicksIn(const std::string& path, const platform::AssetTrack& track) {
    std::vector<double> clicks;
    auto asset = platform::Asset::open(path);
    if (!asset) return clicks;
    auto reader = platform::AssetReader::create(**asset, track);
    if (!reader) return clicks;
    double lastLoud = -1e9;
    while (auto buffer = (*reader)->copyNextSampleBuffer()) {
        const platform::AudioBuffer& b = buffer->audioBuffer();
        const double start = buffer->presentationTime().seconds();
        const double rate = b.format().sampleRateHz;
        for (int64_t f = 0; f < b.frameCount(); ++f) {
            if (std::fabs(b.sample(f, 0)) < 0.1f) continue;
            const double t = start + static_cast<double>(f) / rate;
            if (t - lastLoud > 0.5) clicks.push_back(t);
            lastLoud = t;
        }
    }
    return clicks;
}

// Each flash's click offset in seconds, in the order of the flashes: the nearest click within
// half a period, or none.
using Offsets = std::vector<std::optional<double>>;
Offsets offsets(const std::vector<double>& flashes, const std::vector<double>& clicks) {
    Offsets result;
    for (double flash : flashes) {
        std::optional<double> best;
        for (double click : clicks)
            if (std::fabs(click - flash) < kPeriodSeconds / 2 && (!best || std::fabs(click - flash) < std::fabs(*best)))
                best = click - flash;
        result.push_back(best);
    }
    return result;
}

void printOffsets(const char* who, const Offsets& values) {
    std::printf("%-34s", who);
    double sum = 0, worst = 0;
    size_t matched = 0;
    for (const auto& v : values) {
        if (!v) {
            std::printf(" %6s", "-");
            continue;
        }
        std::printf(" %+6.0f", *v * 1000);
        sum += *v;
        worst = std::max(worst, std::fabs(*v));
        ++matched;
    }
    if (matched == 0) {
        std::printf(" no click matched a flash (%zu flashes)\n", values.size());
        return;
    }
    std::printf("\n%-34s mean %+6.1f ms, largest |offset| %5.1f ms, %zu of %zu flashes matched\n", "", sum / matched * 1000,
                worst * 1000, matched, values.size());
}

// Which of the peer's flashes is each of ours: the shift between the two movies' times that
// lines up the most flashes within less than the spacing wanders.
std::vector<std::optional<size_t>> matchFlashes(const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<std::optional<size_t>> best(ours.size());
    size_t bestCount = 0;
    for (double from : ours) {
        for (double to : peer) {
            const double shift = to - from;
            std::vector<std::optional<size_t>> match(ours.size());
            size_t count = 0;
            for (size_t i = 0; i < ours.size(); ++i)
                for (size_t j = 0; j < peer.size(); ++j)
                    if (std::fabs(peer[j] - ours[i] - shift) < kWanderSeconds / 2) {
                        match[i] = j;
                        ++count;
                    }
            if (count > bestCount) {
                bestCount = count;
                best = match;
            }
        }
    }
    return best;
}

// Our offsets less the peer's for the same flash: what both movies show alike (a click the
// player was late to hand on, a flash drawn late) drops out.
Offsets lessPeer(const Offsets& ours, const Offsets& peer, const std::vector<std::optional<size_t>>& match) {
    Offsets result;
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] && match[i] && *match[i] < peer.size() && peer[*match[i]]) {
            result.push_back(*ours[i] - *peer[*match[i]]);
        } else {
            result.push_back(std::nullopt);
        }
    }
    return result;
}

std::optional<ResolvedCaptureSource> rightMonitorRegion() {
    platform::X11ShareableContent provider;
    const platform::DisplayLayout layout = provider.displayLayout();
    ResolutionInputs inputs;
    inputs.displays = SourceCatalog::currentDisplays(provider);
    inputs.ownProcessID = static_cast<int32_t>(getpid());
    inputs.rootSpace = layout.rootSpace;
    const auto right = std::find_if(inputs.displays.begin(), inputs.displays.end(), [](const DisplayInfo& d) {
        return platform::x11MonitorName(d.id) == QStringLiteral("NV-RIGHT");
    });
    if (right == inputs.displays.end()) return std::nullopt;
    auto resolved = resolveCaptureSource(CaptureSource::region(right->id, platform::Rect(0, 0, kWidth, kHeight)), provider, inputs);
    if (!resolved) return std::nullopt;
    return *resolved;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int flashCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) {
        std::fprintf(stderr, "needs the test display and sound server (source scripts/test-env.sh; norvale_start_test_env)\n");
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    MonitorMicrophone monitorMicrophone;
    if (!monitorMicrophone.loaded()) {
        std::fprintf(stderr, "couldn't load a source on the sink's monitor\n");
        return 1;
    }
    paintRoot("black");
    const bool playerPerClick = argc > 2 && std::strcmp(argv[2], "paplay") == 0;
    Clicker clicker(playerPerClick, dir.filePath("click.wav").toStdString());

    const auto source = rightMonitorRegion();
    if (!source) {
        std::fprintf(stderr, "no NV-RIGHT monitor on the display\n");
        return 1;
    }
    auto microphone = AudioCapture::create();
    if (!microphone->start({QString::fromStdString(monitorMicrophone.name), false, 1, VoiceIsolationModel::highQualityVoice})) {
        std::fprintf(stderr, "couldn't start the microphone\n");
        return 1;
    }
    SessionFolder folder{std::filesystem::path(dir.path().toStdString()) / "take"};
    std::filesystem::create_directories(folder.url);
    RecordingOptions options;
    options.frameRate = kFps;
    options.showsCursor = false;
    options.systemAudio = true;
    options.recordsMicrophone = true;
    RecordingSession::Environment env;
    env.makeScreenCapture = [](const ResolvedCaptureSource& src, const RecordingOptions& opts, const CaptureQueues& queues) {
        return std::make_unique<ScreenCapture>(src.filter, src.displayID, src.source.kind(), queues,
                                               ScreenStreamSettings::from(src, opts));
    };
    auto session = RecordingSession::make(
        RecordingRequest{folder, *source, options, microphone, nullptr, QStringLiteral("Monitor-microphone"), std::nullopt},
        std::move(env));

    // The peer records the same region and the same monitor meanwhile.
    const std::string peerPath = dir.filePath("ffmpeg.mkv").toStdString();
    const std::string peerLog = dir.filePath("ffmpeg.log").toStdString();
    const double recordSeconds = flashAt(flashCount - 1) + kPeriodSeconds;
    const std::string peerCommand =
        "exec ffmpeg -hide_banner -nostdin -y -loglevel info -f x11grab -framerate " + std::to_string(kFps) + " -video_size " +
        std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -draw_mouse 0 -i '" + std::getenv("DISPLAY") +
        "+1920,0' -f pulse -i " + output({"pactl", "get-default-sink"}) + ".monitor -t " + std::to_string(recordSeconds + 1.0) +
        " -c:v libx264 -preset ultrafast -c:a pcm_f32le '" + peerPath + "' 2>'" + peerLog + "'";
    std::thread peer([&] { bench::run({"sh", "-c", peerCommand}); });

    if (!await(session->prepare())) {
        std::fprintf(stderr, "couldn't prepare the take\n");
        peer.join();
        return 1;
    }
    if (!session->start()) {
        std::fprintf(stderr, "couldn't start the take\n");
        peer.join();
        return 1;
    }
    const int64_t began = platform::hostTimeNs();
    for (int i = 0; i < flashCount; ++i) {
        pumpUntil(began + static_cast<int64_t>(flashAt(i) * platform::kNsPerSecond));
        paintRoot("white");
        clicker.click();
        pumpUntil(platform::hostTimeNs() + static_cast<int64_t>(kFlashSeconds * platform::kNsPerSecond));
        paintRoot("black");
    }
    pumpUntil(began + static_cast<int64_t>(recordSeconds * platform::kNsPerSecond));
    const auto stopped = await(session->stop(StopReason::user(), false));
    microphone->stop();
    peer.join();
    if (!stopped) {
        std::fprintf(stderr, "the take failed to stop\n");
        return 1;
    }

    std::printf("%d flashes with clicks (%s), %.2f-%.2f s apart; %dx%d at %d fps; offset of each click from its flash, ms\n",
                flashCount, playerPerClick ? "a paplay each" : "one pacat", kPeriodSeconds - 2 * kWanderSeconds,
                kPeriodSeconds + kWanderSeconds, kWidth, kHeight, kFps);
    const auto media = SessionMedia::load(folder);
    if (!media) {
        std::fprintf(stderr, "couldn't load the take\n");
        return 1;
    }
    const auto flashes = flashesIn(folder.screenURL().string());
    Offsets systemOffsets, microphoneOffsets;
    if (media->systemAudioTrack) systemOffsets = offsets(flashes, clicksIn(folder.audioURL().string(), *media->systemAudioTrack));
    if (media->microphoneTrack) microphoneOffsets = offsets(flashes, clicksIn(folder.audioURL().string(), *media->microphoneTrack));
    printOffsets("norvale system audio", systemOffsets);
    printOffsets("norvale microphone (monitor)", microphoneOffsets);

    const auto peerFlashes = flashesIn(peerPath);
    auto peerAsset = platform::Asset::open(peerPath);
    if (!peerAsset || (*peerAsset)->tracks(platform::MediaType::audio).empty()) {
        std::printf("ffmpeg x11grab + pulse: no movie (see %s)\n", peerLog.c_str());
        dir.setAutoRemove(false);
        return 0;
    }
    const Offsets peerOffsets = offsets(peerFlashes, clicksIn(peerPath, (*peerAsset)->tracks(platform::MediaType::audio).front()));
    printOffsets("ffmpeg x11grab + pulse", peerOffsets);
    const auto match = matchFlashes(flashes, peerFlashes);
    std::printf("the same flashes, norvale less ffmpeg:\n");
    printOffsets("  system audio", lessPeer(systemOffsets, peerOffsets, match));
    printOffsets("  microphone (monitor)", lessPeer(microphoneOffsets, peerOffsets, match));
    return 0;
}
