// test-resources: x11-desktop pulse-sink
// Whole takes with the live microphone on the test server's sine sources (44.1 kHz and 48 kHz)
// and the system audio, through the recording session and the X11 screen capture: the
// microphone holds its tone from the first moment and on after a pause, every audio track ends
// with the picture, and a sound server killed and started again during a take leaves the take
// going, with both audio tracks back once the server is. Take folders stay under
// $NORVALE_TEST_KEEP_DIR when that is set.

#include "audio/AudioCapture.h"
#include "capture/CaptureSourceResolution.h"
#include "capture/ScreenCapture.h"
#include "capture/SourceCatalog.h"
#include "platform/core/HostClock.h"
#include "platform/support/MovieProbe.h"
#include "platform/x11/X11ShareableContent.h"
#include "recording/RecordingSession.h"
#include "recording/support/RecordingFakes.h"
#include "recording/support/TakeDirectory.h"
#include "session/SessionMedia.h"
#include "support/EventLoop.h"
#include "support/MissingService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

using namespace norvale;
using norvale::testing::pumpUntil;

namespace {

constexpr int kFrameRate = 30;
constexpr double kFrameSeconds = 1.0 / kFrameRate;

bool hasTestServices() { return std::getenv("DISPLAY") && std::getenv("PULSE_SERVER") && std::getenv("PULSE_RUNTIME_PATH"); }

void pumpFor(double seconds) {
    QElapsedTimer timer;
    timer.start();
    pumpUntil([&] { return timer.elapsed() >= static_cast<qint64>(seconds * 1000); });
}

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60'000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString pactl(const QStringList& arguments) { return run(QStringLiteral("pactl"), arguments); }

// Names of the record streams the sound server has now.
bool serverRecords(const QString& streamName) {
    return pactl({QStringLiteral("list"), QStringLiteral("source-outputs")}).contains(QStringLiteral("media.name = \"%1\"").arg(streamName));
}

// One take of a 320 × 240 region of the first display with the live microphone on `source` and
// the system audio, the way the application assembles it.
class SoundTake {
public:
    explicit SoundTake(const QString& source) {
        folder = SessionFolder{std::filesystem::path(m_dir->path().toStdString()) / "2026-12-17 09.00.00"};
        std::filesystem::create_directories(folder.url);
        AudioCaptureConfiguration configuration;
        configuration.deviceID = source;
        m_microphoneStarted = static_cast<bool>(microphone->start(configuration));
    }
    ~SoundTake() {
        if (session && session->phase() != RecordingSession::Phase::finished && session->phase() != RecordingSession::Phase::discarded)
            norvale::testing::awaitVoid(session->discard());
        if (session) pumpUntil([this] { return *m_eventsFinished; });
        session.reset();
        microphone->stop();
    }

    bool begin() {
        if (!m_microphoneStarted) return false;
        // As in the application, where the microphone runs while the source is picked: the take
        // starts once the microphone's sound is coming.
        if (!pumpUntil([this] { return microphone->currentLevels().rawPeak > -60; })) return false;
        platform::X11ShareableContent provider;
        ResolutionInputs inputs;
        inputs.displays = SourceCatalog::currentDisplays(provider);
        inputs.ownProcessID = static_cast<int32_t>(getpid());
        inputs.rootSpace = provider.displayLayout().rootSpace;
        if (inputs.displays.empty()) return false;
        auto resolved = resolveCaptureSource(CaptureSource::region(inputs.displays.front().id, platform::Rect(0, 0, 320, 240)),
                                             provider, inputs);
        if (!resolved) return false;
        RecordingOptions options;
        options.frameRate = kFrameRate;
        options.showsCursor = false;
        options.systemAudio = true;
        options.recordsMicrophone = true;
        RecordingSession::Environment env;
        env.makeScreenCapture = [](const ResolvedCaptureSource& src, const RecordingOptions& opts, const CaptureQueues& queues) {
            return std::make_unique<ScreenCapture>(src.filter, src.displayID, src.source.kind(), queues,
                                                   ScreenStreamSettings::from(src, opts));
        };
        RecordingRequest request{folder, std::move(*resolved), options, microphone, nullptr, QStringLiteral("Sine"), std::nullopt};
        session = RecordingSession::make(std::move(request), std::move(env));
        norvale::testing::collectEvents(session->events(), events, m_eventsFinished);
        if (!norvale::testing::await(session->prepare())) return false;
        const auto started = session->start();
        if (started) m_anchorNs = started->nanoseconds();
        return started.has_value();
    }
    // Seconds of the take now (before any pause).
    double secondsSinceStart() const { return platform::nsToSeconds(platform::hostTimeNs() - m_anchorNs); }
    Recording::StopResult stop() { return norvale::testing::await(session->stop(StopReason::user(), false)); }

    // The engine ended the take on its own.
    bool wasStoppedByTheEngine() const {
        return std::any_of(events->begin(), events->end(),
                           [](const RecordingEvent& e) { return std::holds_alternative<RecordingEvent::Stopped>(e.value); });
    }

    std::unique_ptr<QTemporaryDir> m_dir = norvale::testing::takeDirectory();   // kept under $NORVALE_TEST_KEEP_DIR
    SessionFolder folder;
    std::shared_ptr<AudioCapture> microphone = AudioCapture::create();
    std::shared_ptr<RecordingSession> session;
    std::shared_ptr<std::vector<RecordingEvent>> events = std::make_shared<std::vector<RecordingEvent>>();

private:
    bool m_microphoneStarted = false;
    int64_t m_anchorNs = 0;
    std::shared_ptr<bool> m_eventsFinished = std::make_shared<bool>(false);
};

// The root mean square of each 0.1 s of `samples` (48 kHz).
std::vector<double> tenthLevels(const std::vector<float>& samples) {
    constexpr size_t kWindow = 4800;
    std::vector<double> levels;
    for (size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
        double energy = 0;
        for (size_t i = start; i < start + kWindow; ++i) energy += static_cast<double>(samples[i]) * samples[i];
        levels.push_back(std::sqrt(energy / kWindow));
    }
    return levels;
}

// Where each track of the take ends on the movie's timeline, and what the editor takes as the
// take's length.
struct TakeEnds {
    double screen = 0;
    std::vector<double> audio;
    double editorDuration = 0;
};
std::optional<TakeEnds> takeEnds(const SessionFolder& folder) {
    const auto screen = norvale::testing::probeMovie(folder.screenURL().string());
    const auto audio = norvale::testing::probeMovie(folder.audioURL().string());
    const auto media = SessionMedia::load(folder);
    if (!screen || !audio || !media || screen->streams.empty()) return std::nullopt;
    TakeEnds ends;
    ends.screen = screen->streams.front().startSeconds + screen->streams.front().durationSeconds;
    for (const auto& s : audio->streams) ends.audio.push_back(s.startSeconds + s.durationSeconds);
    ends.editorDuration = media->duration.seconds();
    return ends;
}

}  // namespace

// A take that starts while the microphone is already running, is paused and resumed, and
// stops: with a 44.1 kHz source (converted to 48 kHz) as with a 48 kHz one, the microphone
// track holds the tone from its first tenth of a second to its last, no gap is recorded, and
// every audio track ends within a frame of the picture, so the editor's take is no longer than
// the picture.
TEST(SoundTakeTest, TheMicrophoneIsRecordedFromItsFirstSampleAndEndsWithThePicture) {
    if (!hasTestServices()) NORVALE_MISSING_SERVICE() << "needs the test display and sound server";
    const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                  QStringLiteral("source_name=sine_48k"), QStringLiteral("rate=48000"),
                                  QStringLiteral("frequency=440")});
    ASSERT_FALSE(module.isEmpty());
    for (const char* source : {"sine_input", "sine_48k"}) {
        SCOPED_TRACE(source);
        SoundTake take{QString::fromUtf8(source)};
        ASSERT_TRUE(take.begin());
        pumpFor(2.0);
        ASSERT_TRUE(take.session->pause());
        pumpFor(1.0);
        ASSERT_TRUE(take.session->resume());
        pumpFor(2.0);
        const auto stopped = take.stop();
        ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();
        EXPECT_FALSE(take.wasStoppedByTheEngine());
        for (const auto& gap : stopped->gaps)
            ADD_FAILURE() << "gap " << gap.stream << " " << gap.start << "–" << gap.end.value_or(-1) << ": " << gap.reason;

        const auto ends = takeEnds(take.folder);
        ASSERT_TRUE(ends);
        ASSERT_EQ(ends->audio.size(), 3u);   // microphone, raw microphone, system audio
        for (size_t t = 0; t < ends->audio.size(); ++t) {
            EXPECT_NEAR(ends->audio[t], ends->screen, kFrameSeconds) << "audio track " << t;
            std::printf("[ figures ] %s: audio track %zu ends %+.4f s from the picture\n", source, t, ends->audio[t] - ends->screen);
        }
        EXPECT_LE(ends->editorDuration, ends->screen + kFrameSeconds);

        // The tone in every tenth of a second of the microphone track, the first and the last
        // and those around the resume included.
        const auto samples = norvale::testing::decodeAudioTrack(take.folder.audioURL().string(), 0);
        ASSERT_TRUE(samples);
        const auto levels = tenthLevels(*samples);
        ASSERT_GE(levels.size(), 35u);
        std::vector<double> sorted = levels;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        ASSERT_GT(median, 0.01);
        for (size_t i = 0; i < levels.size(); ++i) EXPECT_GT(levels[i], median / 2) << "tenth " << i << " of the microphone track";
    }
    pactl({QStringLiteral("unload-module"), module});
}

// The sound server is killed 5 s into a take with system audio and started again as the test
// environment starts it: the picture goes on, the take is not stopped, and the microphone and
// the system audio are recorded again once the server is back, the time between recorded as
// gaps of their own.
TEST(SoundTakeTest, ASoundServerRestartLeavesTheTakeGoingAndBothAudioTracksResume) {
    if (!hasTestServices()) NORVALE_MISSING_SERVICE() << "needs the test display and sound server";
    QTemporaryDir toneDir;
    const QString tone = toneDir.filePath(QStringLiteral("tone.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "2", tone, "synth", "1.5", "sine", "1000", "vol", "0.5"}), 0);

    SoundTake take{QStringLiteral("sine_input")};
    ASSERT_TRUE(take.begin());
    ASSERT_TRUE(pumpUntil([] { return serverRecords(QStringLiteral("System audio")) && serverRecords(QStringLiteral("Microphone")); }));
    pumpFor(5.0);

    const QString pidFile = QString::fromUtf8(std::getenv("PULSE_RUNTIME_PATH")) + QStringLiteral("/pid");
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t server = static_cast<pid_t>(QString::fromUtf8(file.readAll()).trimmed().toInt());
    file.close();
    ASSERT_GT(server, 0);
    const double killedAt = take.secondsSinceStart();
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    // Gone once its process is reaped: until then a new server takes its pid file for a running one.
    ASSERT_TRUE(pumpUntil([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(server)); }));
    pumpFor(1.0);   // the take goes on without a sound server for a while
    run(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("source '%1' && norvale_start_test_pulse").arg(NORVALE_TEST_ENV_SCRIPT)});
    ASSERT_FALSE(pactl({QStringLiteral("info")}).isEmpty()) << "the sound server didn't start again";
    ASSERT_TRUE(pumpUntil([] { return serverRecords(QStringLiteral("System audio")) && serverRecords(QStringLiteral("Microphone")); }))
        << "the take's record streams never came back";
    const double backAt = take.secondsSinceStart();
    QProcess player;
    player.start(QStringLiteral("paplay"), {tone});
    ASSERT_TRUE(pumpUntil([&] { return player.state() == QProcess::NotRunning; }));
    pumpFor(0.5);
    const auto stopped = take.stop();
    ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();
    EXPECT_FALSE(take.wasStoppedByTheEngine());
    ASSERT_TRUE(stopped->duration.has_value());

    // One gap per audio stream, from about the kill to about the server's return.
    for (const char* stream : {"microphone", "systemAudio"}) {
        SCOPED_TRACE(stream);
        const auto gap = std::find_if(stopped->gaps.begin(), stopped->gaps.end(), [&](const auto& g) { return g.stream == stream; });
        ASSERT_NE(gap, stopped->gaps.end());
        EXPECT_EQ(gap->reason, std::string(stream) == "microphone" ? "microphone interrupted" : "system audio interrupted");
        EXPECT_LE(gap->start, killedAt + 0.5);
        ASSERT_TRUE(gap->end.has_value());
        EXPECT_GE(*gap->end, killedAt);
        EXPECT_LT(*gap->end, *stopped->duration - 0.5);
        std::printf("[ figures ] %s gap %.2f–%.2f s (killed at %.2f s, server back at %.2f s)\n", stream, gap->start, *gap->end,
                    killedAt, backAt);
    }
    // The picture runs to the stop; the microphone's tone and the played tone are in the
    // tracks after the server came back.
    const auto ends = takeEnds(take.folder);
    ASSERT_TRUE(ends);
    EXPECT_NEAR(ends->screen, *stopped->duration, 0.1);
    const auto microphone = norvale::testing::decodeAudioTrack(take.folder.audioURL().string(), 0);
    const auto system = norvale::testing::decodeAudioTrack(take.folder.audioURL().string(), 2);
    ASSERT_TRUE(microphone && system);
    const auto micLevels = tenthLevels(*microphone);
    const auto systemLevels = tenthLevels(*system);
    const auto tenth = [](double seconds) { return static_cast<size_t>(seconds * 10); };
    ASSERT_GT(micLevels.size(), tenth(backAt) + 5);
    EXPECT_GT(*std::max_element(micLevels.begin() + static_cast<long>(tenth(backAt)), micLevels.end()), 0.05);
    ASSERT_GT(systemLevels.size(), tenth(backAt) + 5);
    EXPECT_GT(*std::max_element(systemLevels.begin() + static_cast<long>(tenth(backAt)), systemLevels.end()), 0.1);
}
