// The preview player on takes encoded as the recorder encodes its screen (HEVC, the writer's
// key-frame interval), 1920×1080 at 60 fps:
//   1. exact seeks: 50 random frame times in a 60 s take, each timed from the call until its
//      frame is shown (and until the first picture is shown), next to ffmpeg seeking exactly to
//      the same times and decoding one frame (a process per target; its start-up, measured as a
//      decode of the first frame without a seek, is printed too); then the same for 50 targets
//      a scrubbing hand's steps apart (1 to 6 frames, now and then backwards);
//   2. play: 30 s of the take at 1× and at 2× on the host clock: frames shown and skipped, and
//      CPU seconds per second of play;
//   3. A/V offset: a 20 s take with a white flash and a click at every whole second, played at
//      1× with its sound on the default sink: the host time the flash frame is handed to the
//      view against the host time the click arrives on the sink's monitor. Mean, worst and drift
//      of (click − flash), judged by ITU-R BT.1359 (sound at most 45 ms early, 125 ms late).
//      Needs a sound server; skipped without one.
// Run it again under `taskset -c 0,1` for two cores. An argument "seek" or "sync" runs only the
// first two parts or only the last; NORVALE_BENCH_VERBOSE=1 lists every flash and click.

#include "editor/CompositionBuilder.h"
#include "platform/core/HostClock.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/media/CompositionPlayer.h"
#include "platform/sound/PulsePlaybackStream.h"
#include "platform/sound/PulseSystemAudio.h"
#include "support/ChildProcess.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace norvale;
using platform::MediaTime;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;
constexpr int kSeconds = 60;
constexpr int kSeeks = 50;
constexpr double kPlaySeconds = 30;
constexpr int kSyncSeconds = 20;
// ITU-R BT.1359: the largest detectable offsets, sound before and after the picture.
constexpr double kSoundEarlyLimitMs = 45;
constexpr double kSoundLateLimitMs = 125;

// Waits in the event loop as the editor's GUI thread does, instead of spinning on a core the
// player's threads need; a timer wakes it now and then for conditions on the wall clock.
void pumpUntil(const std::function<bool()>& done) {
    QTimer wake;
    wake.start(2);
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

struct Spread {
    double median = 0;
    double p95 = 0;
};

Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 95 / 100)]};
}

// A take of the screen made by ffmpeg from `video` (and `audio`, when given) lavfi sources.
bool makeTake(const std::string& path, const std::string& video, const std::string& audio, int seconds) {
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", video};
    if (!audio.empty()) {
        for (const char* a : {"-f", "lavfi", "-i"}) args.emplace_back(a);
        args.push_back(audio);
    }
    args.insert(args.end(), {"-t", std::to_string(seconds)});
    for (auto& option : bench::screenEncoderOptions(kWidth, kHeight, kFps)) args.push_back(option);
    if (!audio.empty()) args.insert(args.end() - 2, {"-c:a", "aac", "-b:a", "128k"});
    args.push_back(path);
    return bench::run(args) == 0;
}

std::shared_ptr<platform::PlaybackItem> itemOf(const std::string& path, platform::Size renderSize) {
    auto asset = platform::Asset::open(path);
    if (!asset) return nullptr;
    SessionMedia media;
    media.screen = *asset;
    media.screenTrack = media.screen->tracks(platform::MediaType::video).front();
    const auto sound = media.screen->tracks(platform::MediaType::audio);
    if (!sound.empty()) {
        media.audio = *asset;
        media.microphoneTrack = sound.front();
    }
    media.contentSize = {kWidth, kHeight};
    media.duration = media.screen->duration();
    const auto built = buildComposition(media, EditDecisionList(media.duration),
                                        {.frameRate = kFps, .mode = CompositionMode::preview, .renderSize = renderSize});
    if (!built) return nullptr;
    auto item = std::make_shared<platform::PlaybackItem>();
    item->composition = built->composition;
    item->videoComposition = built->videoComposition;
    item->audioTrackIds = built->audioTracks;
    item->audioMix = built->audioMix;
    return item;
}

bool install(platform::CompositionPlayer& player, std::shared_ptr<platform::PlaybackItem> item) {
    std::optional<platform::PlaybackItemStatus> status;
    player.setStatusObserver([&](auto, platform::PlaybackItemStatus s, const QString&) { status = s; });
    player.replaceCurrentItem(std::move(item));
    pumpUntil([&] { return status.has_value(); });
    player.setStatusObserver(nullptr);
    return status == platform::PlaybackItemStatus::readyToPlay;
}

void seekAndWait(platform::CompositionPlayer& player, const MediaTime& t) {
    bool done = false;
    player.seek(t, [&](bool) { done = true; });
    pumpUntil([&] { return done; });
}

void play(platform::CompositionPlayer& player, float rate, double seconds) {
    seekAndWait(player, MediaTime::zero());
    const auto before = player.statistics();
    const double cpu0 = bench::cpuSeconds(RUSAGE_SELF), wall0 = bench::now();
    player.setRate(rate);
    pumpUntil([&] { return bench::now() - wall0 >= seconds / rate || player.rate() == 0; });
    player.setRate(0);
    const double wall = bench::now() - wall0;
    const auto after = player.statistics();
    std::printf("play at %.0fx: %.1f s of the take in %.1f s: %lld frames shown, %lld skipped, %.3f CPU s per s\n", rate,
                seconds, wall, static_cast<long long>(after.framesShown - before.framesShown),
                static_cast<long long>(after.framesSkipped - before.framesSkipped),
                (bench::cpuSeconds(RUSAGE_SELF) - cpu0) / wall);
}

// Exact seeks to `targets`, each timed from the call until its frame is shown, and until the
// first picture (a kept one near the target, or the exact frame) is shown.
struct SeekTimes {
    std::vector<double> exact;
    std::vector<double> first;
};

SeekTimes timeSeeks(platform::CompositionPlayer& player, const std::vector<MediaTime>& targets) {
    SeekTimes times;
    std::optional<double> firstShown;
    player.setFrameSink([&](const platform::PixelBuffer&) {
        if (!firstShown) firstShown = bench::now();
    });
    for (const MediaTime& t : targets) {
        firstShown.reset();
        const double start = bench::now();
        seekAndWait(player, t);
        const double end = bench::now();
        times.exact.push_back(end - start);
        times.first.push_back(firstShown.value_or(end) - start);
    }
    player.setFrameSink(nullptr);
    return times;
}

// ffmpeg seeking exactly to each target and decoding one frame, a process per target, and its
// start-up: the first frame of the take without a seek.
SeekTimes peerSeeks(const std::string& path, const std::vector<MediaTime>& targets) {
    auto ffmpegFrame = [&](std::optional<MediaTime> at) {
        std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error"};
        // Exact: decodes up to it. Microseconds rounded down, so the target frame itself is the
        // first one kept (rounded up, ffmpeg drops it and decodes one frame more).
        if (at) {
            char ss[32];
            std::snprintf(ss, sizeof ss, "%.6f", std::floor(at->seconds() * 1e6) / 1e6);
            args.insert(args.end(), {"-ss", ss});
        }
        args.insert(args.end(), {"-i", path, "-frames:v", "1", "-f", "null", "-"});
        const double start = bench::now();
        bench::run(args);
        return bench::now() - start;
    };
    SeekTimes times;
    for (const MediaTime& t : targets) {
        times.exact.push_back(ffmpegFrame(t));
        times.first.push_back(ffmpegFrame(std::nullopt));
    }
    return times;
}

void printSeeks(const char* what, const SeekTimes& ours, const SeekTimes& peer) {
    const Spread o = spread(ours.exact), f = spread(ours.first), p = spread(peer.exact), s = spread(peer.first);
    std::printf("%s, ours:   exact frame median %.1f ms, p95 %.1f ms; first picture median %.1f ms, p95 %.1f ms (%zu targets)\n",
                what, o.median * 1e3, o.p95 * 1e3, f.median * 1e3, f.p95 * 1e3, ours.exact.size());
    std::printf("%s, ffmpeg: median %.1f ms, p95 %.1f ms, process start included; its first frame without a seek: "
                "median %.1f ms\n", what, p.median * 1e3, p.p95 * 1e3, s.median * 1e3);
    std::printf("%s, ratio ours / ffmpeg: median %.2f, p95 %.2f; without ffmpeg's start-up (median): %.2f\n", what,
                o.median / p.median, o.p95 / p.p95, o.median / std::max(1e-6, p.median - s.median));
}

void seeks(platform::CompositionPlayer& player, const std::string& path) {
    std::mt19937 random(60);
    std::vector<MediaTime> targets;
    for (int i = 0; i < kSeeks; ++i)
        targets.push_back(MediaTime(std::uniform_int_distribution<int64_t>(0, kSeconds * kFps - 1)(random), kFps));
    const SeekTimes ours = timeSeeks(player, targets);
    const SeekTimes peer = peerSeeks(path, targets);
    printSeeks("exact seek", ours, peer);
    // What a hand on the timeline needs: on two cores the median may be twice as long.
    const Spread o = spread(ours.exact), p = spread(peer.exact), s = spread(peer.first);
    const double goalMs = bench::usableCores() <= 2 ? 100 : 50;
    std::printf("exact seek against its goals: median %.1f ms (goal < %.0f ms), p95 %.1f ms (goal < 100 ms), "
                "%.1fx as fast as ffmpeg's exact seek without its start-up (goal >= 3x)\n",
                o.median * 1e3, goalMs, o.p95 * 1e3, std::max(0.0, p.median - s.median) / o.median);

    // A hand dragging the playhead: from the middle of the take, steps of 1 to 6 frames, mostly
    // forward, sometimes back.
    std::vector<MediaTime> drag;
    int64_t frame = kSeconds * kFps / 2;
    for (int i = 0; i < kSeeks; ++i) {
        frame += std::uniform_int_distribution<int64_t>(1, 6)(random) * (i % 7 == 6 ? -1 : 1);
        drag.push_back(MediaTime(frame, kFps));
    }
    const SeekTimes dragged = timeSeeks(player, drag);
    printSeeks("scrub", dragged, peerSeeks(path, drag));
}

// Host times at which the monitor of the default sink starts hearing a click.
class ClickListener {
public:
    ClickListener()
        : m_audio({[this](platform::PulseSystemAudio::Chunk c) { heard(c); }, {}}) {}
    ~ClickListener() { m_audio.stop(); }
    bool start() { return std::async(std::launch::async, [this] { return bool(m_audio.start()); }).get(); }
    std::vector<int64_t> clicks() {
        std::lock_guard lock(m_mutex);
        return m_clicks;
    }

private:
    void heard(const platform::PulseSystemAudio::Chunk& c) {
        std::lock_guard lock(m_mutex);
        for (int64_t f = 0; f < c.samples.frameCount(); ++f) {
            const int64_t t = c.hostTimeNs + f * platform::kNsPerSecond / platform::PulseSystemAudio::kSampleRateHz;
            if (std::abs(c.samples.sample(f, 0)) < 0.1f) continue;
            // A click after at least half a second of quiet.
            if (!m_lastLoudNs || t - *m_lastLoudNs > platform::kNsPerSecond / 2) m_clicks.push_back(t);
            m_lastLoudNs = t;
        }
    }

    std::mutex m_mutex;
    std::vector<int64_t> m_clicks;        // guarded by m_mutex
    std::optional<int64_t> m_lastLoudNs;  // guarded by m_mutex
    platform::PulseSystemAudio m_audio;
};

void avOffset(const std::string& path) {
    ClickListener listener;
    if (!listener.start()) {
        std::printf("A/V offset: no sound server, skipped\n");
        return;
    }
    platform::CompositionPlayer::Options options;
    options.makeAudioOutput = [] { return std::make_unique<platform::PulsePlaybackStream>(); };
    platform::CompositionPlayer player(platform::MainThreadScheduler::shared(), options);
    // The preview renders at a fraction of the export size; half here.
    auto item = itemOf(path, {kWidth / 2, kHeight / 2});
    if (!item || !install(player, item)) {
        std::printf("A/V offset: could not play the take\n");
        return;
    }
    std::vector<int64_t> flashes;
    bool bright = false;
    player.setFrameSink([&](const platform::PixelBuffer& frame) {
        const uint8_t* centre = frame.planeData(0) + static_cast<ptrdiff_t>(frame.height() / 2) * frame.bytesPerRow(0) +
                                frame.width() / 2 * 4;
        const bool now = centre[1] > 128;
        if (now && !bright) flashes.push_back(platform::hostTimeNs());
        bright = now;
    });
    seekAndWait(player, MediaTime::zero());
    flashes.clear();
    bright = false;
    player.setRate(1);
    bool soundWasClock = false;
    pumpUntil([&] {
        soundWasClock = soundWasClock || player.isPlayingSound();
        return player.rate() == 0;   // pauses at the end
    });
    if (!soundWasClock) std::printf("A/V offset: the sound never became the clock\n");
    pumpUntil([start = bench::now()] { return bench::now() - start > 0.5; });   // the monitor's last clicks
    player.setFrameSink(nullptr);

    const std::vector<int64_t> clicks = listener.clicks();
    std::vector<std::pair<double, double>> offsets;   // flash seconds from the first, click − flash ms
    for (int64_t flash : flashes) {
        std::optional<int64_t> nearest;
        for (int64_t click : clicks)
            if (!nearest || std::llabs(click - flash) < std::llabs(*nearest - flash)) nearest = click;
        if (nearest && std::llabs(*nearest - flash) < platform::kNsPerSecond / 2)
            offsets.emplace_back(static_cast<double>(flash - flashes.front()) / 1e9, static_cast<double>(*nearest - flash) / 1e6);
    }
    if (std::getenv("NORVALE_BENCH_VERBOSE")) {
        for (int64_t f : flashes) std::printf("flash %+.3f s\n", static_cast<double>(f - flashes.front()) / 1e9);
        for (int64_t c : clicks) std::printf("click %+.3f s\n", static_cast<double>(c - flashes.front()) / 1e9);
    }
    if (offsets.size() < 2) {
        std::printf("A/V offset: %zu flashes and %zu clicks, too few to pair\n", flashes.size(), clicks.size());
        return;
    }
    double sum = 0, worst = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    int inside = 0;
    for (const auto& [x, y] : offsets) {
        sum += y;
        if (std::abs(y) > std::abs(worst)) worst = y;
        sx += x, sy += y, sxx += x * x, sxy += x * y;
        inside += y >= -kSoundEarlyLimitMs && y <= kSoundLateLimitMs;
    }
    const double n = static_cast<double>(offsets.size());
    const double slope = (n * sxy - sx * sy) / std::max(1e-9, n * sxx - sx * sx);   // ms per s
    std::printf("A/V offset (click heard - flash shown), %zu of %zu flashes paired: mean %+.1f ms, worst %+.1f ms, "
                "drift %+.2f ms per minute; %d of %zu inside BT.1359 (-%.0f ... +%.0f ms)\n",
                offsets.size(), flashes.size(), sum / n, worst, slope * 60, inside, offsets.size(), kSoundEarlyLimitMs,
                kSoundLateLimitMs);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::string only = argc > 1 ? argv[1] : "";
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    std::printf("preview player benchmark: %d×%d at %d fps, %d usable cores\n", kWidth, kHeight, kFps, bench::usableCores());

    // NORVALE_BENCH_SCREEN_TAKE: a 60 s take made before, so runs one after another skip making it.
    const QByteArray madeBefore = qgetenv("NORVALE_BENCH_SCREEN_TAKE");
    const std::string screen = madeBefore.isEmpty() ? root + "/screen.mov" : madeBefore.toStdString();
    if (only != "sync" && madeBefore.isEmpty() && !makeTake(screen, "testsrc2=size=1920x1080:rate=60", {}, kSeconds)) {
        std::printf("could not make the take with ffmpeg\n");
        return 1;
    }
    if (only != "sync") {
        platform::CompositionPlayer player(platform::MainThreadScheduler::shared());
        auto item = itemOf(screen, {kWidth, kHeight});
        if (!item || !install(player, item)) {
            std::printf("could not play the take\n");
            return 1;
        }
        seeks(player, screen);
        play(player, 1, kPlaySeconds);
        play(player, 2, kPlaySeconds);
        player.replaceCurrentItem(nullptr);
    }

    if (only == "seek") return 0;
    const std::string sync = root + "/sync.mov";
    const std::string flash = "color=c=black:s=1920x1080:r=60,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
                              "enable='lt(mod(t\\,1)\\,0.01)'";
    const std::string click = "aevalsrc='0.8*sin(2*PI*1000*t)*lt(mod(t\\,1)\\,0.01)|0.8*sin(2*PI*1000*t)*lt(mod(t\\,1)\\,0.01)'"
                              ":s=48000";
    if (!makeTake(sync, flash, click, kSyncSeconds)) {
        std::printf("could not make the flash and click take with ffmpeg\n");
        return 1;
    }
    avOffset(sync);
    return 0;
}
