// How soon a take hears the sound that is already playing when it begins. A 1 kHz tone plays on
// the default sink from before the first take to after the last (a player of its own, with the
// player's usual latency); display takes with system audio are made through the recording
// session, some started as soon as they are prepared (no countdown), some 3 s after their
// preparation began (a 3-s countdown, the peer: its stream has long been running at the start).
// For each take it prints how long the preparation took and when, in the movie, the system
// audio is first loud: the sound lost at the start of the take.
//
// Run it under the test display and sound server: source scripts/test-env.sh;
// norvale_start_test_env; then build-bench/bench/take_start/bench_take_start [takes]; for a
// busy machine run it under `taskset -c 0,1` beside `stress-ng --cpu 2 --taskset 0,1`.

#include "capture/CaptureSourceResolution.h"
#include "capture/ScreenCapture.h"
#include "capture/SourceCatalog.h"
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace norvale;

namespace {

constexpr double kTakeSeconds = 3.0;
constexpr double kCountdownSeconds = 3.0;
constexpr float kLoud = 0.1f;   // the tone plays at half of full scale

template <class T>
QCoro::Task<> awaitInto(QCoro::Task<T> task, std::optional<T>& into, bool& done) {
    into = co_await std::move(task);
    done = true;
}
void pumpUntil(int64_t hostNs) {
    while (platform::hostTimeNs() < hostNs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
template <class T>
T await(QCoro::Task<T> task) {
    std::optional<T> result;
    bool done = false;
    auto running = awaitInto(std::move(task), result, done);
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return std::move(*result);
}

// A paplay of a long tone file, ended with the bench.
class Player {
public:
    explicit Player(const std::string& file) {
        bench::run({"sox", "-n", "-r", "48000", "-c", "2", file, "synth", "300", "sine", "1000", "vol", "0.5"});
        m_pid = fork();
        if (m_pid == 0) {
            execlp("paplay", "paplay", "--client-name=bench-tone", file.c_str(), nullptr);
            _exit(127);
        }
    }
    ~Player() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = -1;
};

std::optional<ResolvedCaptureSource> rightDisplay() {
    platform::X11ShareableContent provider;
    ResolutionInputs inputs;
    inputs.displays = SourceCatalog::currentDisplays(provider);
    inputs.ownProcessID = static_cast<int32_t>(getpid());
    inputs.rootSpace = provider.displayLayout().rootSpace;
    const auto right = std::find_if(inputs.displays.begin(), inputs.displays.end(), [](const DisplayInfo& d) {
        return platform::x11MonitorName(d.id) == QStringLiteral("NV-RIGHT");
    });
    if (right == inputs.displays.end()) return std::nullopt;
    auto resolved = resolveCaptureSource(CaptureSource::display(right->id), provider, inputs);
    if (!resolved) return std::nullopt;
    return *resolved;
}

// Movie time of the first sample of the system-audio track louder than kLoud.
std::optional<double> firstLoud(const SessionFolder& folder) {
    const auto media = SessionMedia::load(folder);
    if (!media || !media->systemAudioTrack) return std::nullopt;
    auto asset = platform::Asset::open(folder.audioURL().string());
    if (!asset) return std::nullopt;
    auto reader = platform::AssetReader::create(**asset, *media->systemAudioTrack);
    if (!reader) return std::nullopt;
    while (auto buffer = (*reader)->copyNextSampleBuffer()) {
        const platform::AudioBuffer& b = buffer->audioBuffer();
        for (int64_t f = 0; f < b.frameCount(); ++f)
            if (std::fabs(b.sample(f, 0)) > kLoud)
                return buffer->presentationTime().seconds() + static_cast<double>(f) / b.format().sampleRateHz;
    }
    return std::nullopt;
}

struct Figures {
    double prepareSeconds = 0;          // from asking for the take to its start
    std::optional<double> firstLoud;    // movie seconds
};

std::optional<Figures> take(const ResolvedCaptureSource& source, const std::filesystem::path& where, double countdown) {
    SessionFolder folder{where};
    std::filesystem::create_directories(folder.url);
    RecordingOptions options;
    options.frameRate = 30;
    options.showsCursor = false;
    options.systemAudio = true;
    RecordingSession::Environment env;
    env.makeScreenCapture = [](const ResolvedCaptureSource& src, const RecordingOptions& opts, const CaptureQueues& queues) {
        return std::make_unique<ScreenCapture>(src.filter, src.displayID, src.source.kind(), queues,
                                               ScreenStreamSettings::from(src, opts));
    };
    auto session = RecordingSession::make(RecordingRequest{folder, source, options, nullptr, nullptr, std::nullopt, std::nullopt},
                                          std::move(env));
    // As the take flow does: the preparation runs while the countdown counts, and the take
    // starts once both are over.
    const int64_t asked = platform::hostTimeNs();
    if (!await(session->prepare())) return std::nullopt;
    pumpUntil(asked + static_cast<int64_t>(countdown * platform::kNsPerSecond));
    const auto anchor = session->start();
    if (!anchor) return std::nullopt;
    Figures figures;
    figures.prepareSeconds = platform::nsToSeconds(anchor->nanoseconds() - asked);
    pumpUntil(anchor->nanoseconds() + static_cast<int64_t>(kTakeSeconds * platform::kNsPerSecond));
    if (!await(session->stop(StopReason::user(), false))) return std::nullopt;
    figures.firstLoud = firstLoud(folder);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int takes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) {
        std::fprintf(stderr, "needs the test display and sound server (source scripts/test-env.sh; norvale_start_test_env)\n");
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const auto source = rightDisplay();
    if (!source) {
        std::fprintf(stderr, "no NV-RIGHT monitor on the display\n");
        return 1;
    }
    Player player(dir.filePath("tone.wav").toStdString());
    std::this_thread::sleep_for(std::chrono::seconds(2));   // playing, its latency filled

    std::printf("display take, system audio only, a 1 kHz tone playing throughout; %d takes each\n", takes);
    std::printf("%-18s %14s %18s\n", "countdown", "prepared in, s", "first loud at, s");
    int run = 0;
    for (const double countdown : {0.0, kCountdownSeconds}) {
        double worst = 0;
        for (int i = 0; i < takes; ++i) {
            const auto figures = take(*source, std::filesystem::path(dir.path().toStdString()) / std::to_string(++run), countdown);
            char label[32];
            std::snprintf(label, sizeof label, countdown > 0 ? "%.0f s" : "none", countdown);
            if (!figures) {
                std::printf("%-18s the take failed\n", label);
                continue;
            }
            if (!figures->firstLoud) {
                std::printf("%-18s %14.3f %18s\n", label, figures->prepareSeconds, "never");
                continue;
            }
            worst = std::max(worst, *figures->firstLoud);
            std::printf("%-18s %14.3f %18.3f\n", label, figures->prepareSeconds, *figures->firstLoud);
        }
        std::printf("%-18s %14s %18.3f (latest)\n", "", "", worst);
    }
    return 0;
}
