// test-resources: x11-desktop pulse-sink
// A whole take through the take flow and the recording session, with the live inputs holding
// the real microphone on the test's sine source and the camera on a backend that streams colour
// bars: camera.mov is H.264 High at the camera's size and 30 fps for the whole take and shows
// the bars unmirrored, the previews meanwhile showed them mirrored, and audio.mov holds the tone.

#include "app/LiveInputs.h"
#include "audio/AudioCapture.h"
#include "camera/CameraCapture.h"
#include "camera/CameraDevices.h"
#include "capture/CaptureSourceResolution.h"
#include "capture/ScreenCapture.h"
#include "capture/SourceCatalog.h"
#include "platform/camera/support/FakeCameraBackend.h"
#include "platform/core/ManualScheduler.h"
#include "platform/support/MovieProbe.h"
#include "platform/x11/X11ShareableContent.h"
#include "recording/RecordingFlow.h"
#include "recording/RecordingSession.h"
#include "support/EventLoop.h"
#include "support/MissingService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

using namespace norvale;
using norvale::testing::pumpUntil;
using State = LiveInputsProviding::State;

namespace {

template <class T>
T await(QCoro::Task<T> task) {
    auto result = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> into) -> QCoro::Task<> { *into = co_await std::move(t); }(std::move(task), result);
    pumpUntil([&] { return result->has_value(); });
    return std::move(**result);
}

// Runs the GUI thread for a while, as the application does during a take.
void pumpFor(double seconds) {
    QElapsedTimer timer;
    timer.start();
    pumpUntil([&] { return timer.elapsed() >= static_cast<qint64>(seconds * 1000); });
}

class StillBubble final : public BubblePresenting {
public:
    std::optional<platform::Rect> contentRect() const override { return std::nullopt; }
    void setContentRect(const std::optional<platform::Rect>&) override {}
    BubbleStyle style() const override { return {}; }
    void setStyle(const BubbleStyle&) override {}
    void show(bool) override {}
    void hide() override {}
    void follow(std::optional<uint32_t>) override {}
    void setCameraVisible(bool, bool) override {}
    void resetFraming() override {}
};

class StillSpace final : public SpaceTracking {
public:
    void start(std::function<void(bool)>) override {}
    void stop() override {}
};

// Bytes ffmpeg prints for a decoded stream of `path`.
QByteArray decode(const QString& path, const QStringList& output) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-i", path} + output + QStringList{"-"});
    ffmpeg.waitForFinished(120'000);
    return ffmpeg.readAllStandardOutput();
}

QString probeField(const QString& path, const QString& stream, const QString& field) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", stream, "-show_entries", "stream=" + field, "-of",
                                             "default=noprint_wrappers=1:nokey=1", path});
    ffprobe.waitForFinished(60'000);
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

}  // namespace

TEST(CameraTakeTest, RecordsTheCameraAndTheMicrophoneOfTheLiveInputs) {
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) NORVALE_MISSING_SERVICE() << "needs the test display and sound server";
    QTemporaryDir dir;
    platform::UserDefaults defaults;
    AppSettings settings(defaults);
    settings.setCaptureFrameRate(30);
    settings.setShowsCursor(false);
    settings.setMicrophoneDeviceID(std::string("sine_input"));
    settings.setVoiceIsolationEnabled(false);
    settings.setCameraDeviceID(std::string("usb-Test_Camera-video-index0"));
    PermissionsSystem system;
    system.hasScreenCaptureAccess = [] { return true; };
    system.captureAuthorization = [](PermissionsSystem::MediaType) { return PermissionsSystem::AuthorizationStatus::authorized; };
    Permissions permissions(system, defaults);
    ControlBarModel model;
    platform::NotificationCenter center;
    platform::ManualScheduler restarts;

    auto backend = std::make_shared<norvale::testing::FakeCameraBackend>();
    // One size only, so the take's camera size is known: 640x480 in MJPEG and YUYV.
    platform::CameraNode node = norvale::testing::fakeNode("usb-Test_Camera-video-index0", "Test Camera");
    std::erase_if(node.formats, [](const platform::CameraNodeFormat& f) { return f.width != 640; });
    backend->setNodes({node});
    auto camera = std::make_shared<CameraCapture>(backend, restarts, center);
    platform::PixelBuffer preview;
    int previews = 0;
    camera->preview().setObserver([&](const platform::PixelBuffer& p) {
        preview = p;
        ++previews;
    });
    auto microphone = AudioCapture::create();
    auto inputs = LiveInputs::make(settings, permissions, model,
                                   InputDevices{microphone, camera, [] { return AudioInputDevice::all(); },
                                                [backend] { return listCameraDevices(*backend); }},
                                   center);
    inputs->activate();
    ASSERT_TRUE(pumpUntil([&] { return inputs->microphoneState() != State::starting && inputs->cameraState() != State::starting; }));
    ASSERT_EQ(inputs->microphoneState(), State::on);
    ASSERT_EQ(inputs->cameraState(), State::on);
    ASSERT_TRUE(pumpUntil([&] { return inputs->cameraName().has_value() && inputs->microphoneName().has_value(); }));

    std::optional<SessionFolder> folder;
    RecorderServices services;
    services.resolve = [](CaptureSource source, int64_t) -> QCoro::Task<platform::Expected<ResolvedCaptureSource, SourceError>> {
        platform::X11ShareableContent provider;
        ResolutionInputs resolution;
        resolution.displays = SourceCatalog::currentDisplays(provider);
        resolution.ownProcessID = static_cast<int32_t>(getpid());
        resolution.rootSpace = provider.displayLayout().rootSpace;
        co_return resolveCaptureSource(source, provider, resolution);
    };
    // $NORVALE_TEST_KEEP_DIR keeps the take for inspection.
    const char* keep = std::getenv("NORVALE_TEST_KEEP_DIR");
    const std::filesystem::path root = keep ? std::filesystem::path(keep) : std::filesystem::path(dir.path().toStdString());
    services.createSessionFolder = [&](std::chrono::system_clock::time_point) -> platform::Expected<SessionFolder, RecorderServices::SessionFolderError> {
        folder = SessionFolder{root / "2026-12-16 12.00.00"};
        std::filesystem::create_directories(folder->url);
        return *folder;
    };
    services.makeRecording = [](RecordingRequest request) -> std::shared_ptr<Recording> {
        RecordingSession::Environment env;
        env.makeScreenCapture = [](const ResolvedCaptureSource& src, const RecordingOptions& opts, const CaptureQueues& queues) {
            return std::make_unique<ScreenCapture>(src.filter, src.displayID, src.source.kind(), queues, ScreenStreamSettings::from(src, opts));
        };
        return RecordingSession::make(std::move(request), std::move(env));
    };
    platform::X11ShareableContent provider;
    const auto displays = SourceCatalog::currentDisplays(provider);
    ASSERT_FALSE(displays.empty());
    const CaptureSource region = CaptureSource::region(displays.front().id, platform::Rect(0, 0, 320, 240));
    const CaptureSelection selection{region, displays.front().id, platform::Rect(0, 0, 320, 240), "Test Display", std::nullopt};
    std::vector<RecordingEvent> events;
    auto flow = RecordingFlow::make(selection, std::nullopt, services, [](uint32_t) { return std::make_unique<StillSpace>(); },
                                    [&](const RecordingEvent& e) { events.push_back(e); });
    std::optional<RecordingFlow::PreparationError> failure;
    flow->beginPreparation(inputs, settings, std::make_shared<StillBubble>(), [&](const RecordingFlow::PreparationError& e) { failure = e; });
    const auto prepared = await(flow->awaitPreparation());
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(flow->options()->recordsCamera);
    ASSERT_TRUE(flow->options()->recordsMicrophone);
    ASSERT_TRUE(flow->start().has_value());
    pumpFor(3.0);
    const auto stopped = await(flow->stop());
    ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(stopped->devices.camera, std::optional<std::string>("Test Camera"));

    // The camera movie: H.264 High at the camera's size and 30 fps, as long as the take.
    const QString cameraMovie = QString::fromStdString(folder->cameraURL().string());
    const auto probed = norvale::testing::probeMovie(folder->cameraURL().string());
    ASSERT_TRUE(probed.has_value());
    ASSERT_EQ(probed->streams.size(), 1u);
    const auto& video = probed->streams.front();
    EXPECT_EQ(video.codecName, "h264");
    EXPECT_EQ(video.profile, "High");
    EXPECT_EQ(video.width, 640);
    EXPECT_EQ(video.height, 480);
    // The track's rate; how many frames a loaded machine keeps up with is for a benchmark.
    // Frames are timed by their arrival, so ffprobe's guessed rate follows the machine's jitter;
    // the average rate is the camera's 30 fps at most, less when a loaded machine fell behind.
    // At most: 30 a second over the track, with the picture held from before the start at zero
    // and a last frame whose short duration adds next to nothing to the track's (a frame or two
    // more than 30 a second of a 3-s track, which a bound on the rate alone would not allow).
    const QStringList rate = probeField(cameraMovie, "v:0", "avg_frame_rate").split(QLatin1Char('/'));
    ASSERT_EQ(rate.size(), 2);
    const double fps = rate[0].toDouble() / rate[1].toDouble();
    EXPECT_LE(fps * video.durationSeconds, 30 * video.durationSeconds + 3) << fps << " fps";
    EXPECT_GE(fps, 10.0);
    ASSERT_TRUE(stopped->duration.has_value());
    // Until its last frame, which a loaded machine may deliver a few frames before the stop.
    EXPECT_NEAR(video.durationSeconds, *stopped->duration, 0.5);

    // A decoded frame shows the bars as the camera sees them: white on the left, black on the right.
    const QByteArray rgb = decode(cameraMovie, {"-ss", "1", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24"});
    ASSERT_EQ(rgb.size(), 640 * 480 * 3);
    for (int bar = 0; bar < 8; ++bar) {
        SCOPED_TRACE("bar " + std::to_string(bar));
        const int x = (2 * bar + 1) * 640 / 16;
        const auto* px = reinterpret_cast<const uint8_t*>(rgb.constData()) + (240 * 640 + x) * 3;
        const auto& want = norvale::testing::kColourBars[static_cast<size_t>(bar)];
        EXPECT_NEAR(px[0], want.r, 16);
        EXPECT_NEAR(px[1], want.g, 16);
        EXPECT_NEAR(px[2], want.b, 16);
    }
    // The previews were mirrored: the black bar on their left.
    ASSERT_GT(previews, 0);
    EXPECT_LT(preview.planeData(0)[(preview.height() / 2) * preview.bytesPerRow(0) + preview.width() / 32], 40);

    // The microphone movie holds the 440 Hz tone: its loudest tenth of a second crosses zero
    // 88 times. (Stretches the microphone missed on a loaded machine are silent gaps.)
    // The decoder also hands out the encoder's priming, the samples before the track's zero
    // that the movie's edit list hides: near silence that crosses zero hundreds of times, and
    // beside the encoder's overshoot where the tone sets in it can make the first tenth the
    // loudest. It is no part of the take, so it is left out.
    const std::string audioMovie = folder->audioURL().string();
    const auto audioProbe = norvale::testing::probeMovie(audioMovie);
    ASSERT_TRUE(audioProbe.has_value());
    ASSERT_FALSE(audioProbe->streams.empty());
    const QByteArray pcm = decode(QString::fromStdString(audioMovie), {"-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "f32le"});
    const auto priming = static_cast<size_t>(std::lround(std::max(0.0, -audioProbe->streams.front().startSeconds) * 48000));
    const size_t decoded = static_cast<size_t>(pcm.size()) / sizeof(float);
    ASSERT_GT(decoded, priming);
    const auto* samples = reinterpret_cast<const float*>(pcm.constData()) + priming;
    const size_t count = decoded - priming;
    constexpr size_t kWindow = 4800;
    ASSERT_GT(count, kWindow);
    size_t loudest = 0;
    double loudestEnergy = -1;
    for (size_t start = 0; start + kWindow <= count; start += kWindow) {
        double energy = 0;
        for (size_t i = start; i < start + kWindow; ++i) energy += samples[i] * samples[i];
        if (energy > loudestEnergy) {
            loudestEnergy = energy;
            loudest = start;
        }
    }
    int crossings = 0;
    for (size_t i = loudest + 1; i < loudest + kWindow; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    EXPECT_GT(std::sqrt(loudestEnergy / kWindow), 0.05);
    EXPECT_NEAR(crossings, 88, 4);

    inputs->deactivate();
    [](std::shared_ptr<LiveInputs> i, std::shared_ptr<bool> done) -> QCoro::Task<> {
        co_await i->waitForPendingWork();
        *done = true;
    }(inputs, std::make_shared<bool>(false));
    camera->drain();
    EXPECT_EQ(backend->counts().openStreams, 0);   // the take over, the camera is let go
    camera->preview().setObserver(nullptr);
    pumpUntil([&] { return !inputs->isListingDevices(); });
    pumpUntil([&] { return !flow->isListening(); });
    flow.reset();
    inputs.reset();
    camera.reset();
    microphone.reset();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}
