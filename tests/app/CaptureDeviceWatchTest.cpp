// test-resources: pulse-sink
// The watch of capture devices as the application makes it (the sound server reached in the
// background, a temporary directory standing in for /dev) feeding the live inputs: a sound
// source loaded while they run reaches the bar's microphone list, and unloading the chosen one
// moves the microphone back to the system's choice; the same after the sound server was killed
// and started again, or started only after the watch; a camera unplugged leaves the camera
// waiting for one, and a camera plugged in is used.

#include "app/CaptureDeviceWatch.h"
#include "app/LiveInputs.h"
#include "audio/AudioCapture.h"
#include "audio/support/PulseServer.h"
#include "camera/CameraCapture.h"
#include "camera/CameraDevices.h"
#include "camera/support/CameraTestSupport.h"
#include "platform/camera/support/FakeCameraBackend.h"
#include "platform/core/ManualScheduler.h"
#include "support/LiveInputsFakes.h"
#include "support/MissingService.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace norvale;
using norvale::testing::pumpUntil;
using State = LiveInputsProviding::State;

namespace {

// The setting each test builds its inputs on. Members are destroyed in reverse order, so the
// watch, declared last, goes before the directory and the notification centre it was made with.
struct WatchedInputs {
    platform::UserDefaults defaults;
    AppSettings settings{defaults};
    PermissionsSystem system;
    std::unique_ptr<Permissions> permissions;
    ControlBarModel model;
    platform::NotificationCenter center;
    QTemporaryDir devices;   // stands in for /dev
    std::unique_ptr<CaptureDeviceWatch> watch;

    WatchedInputs() {
        // Both permissions are answered here, so no test depends on what the machine grants.
        system.hasScreenCaptureAccess = [] { return true; };
        system.captureAuthorization = [](PermissionsSystem::MediaType) { return PermissionsSystem::AuthorizationStatus::authorized; };
        // Built in the body rather than as a member initialiser, because the answers above have to
        // be set first.
        permissions = std::make_unique<Permissions>(system, defaults);
        settings.setVoiceIsolationEnabled(false);
    }
    // Kept out of the constructor so that a test can act before the watch exists, as the one that
    // kills the sound server first does. The connection is made in the background, so sources are
    // watched only once watchesSources() turns true.
    void startWatch() {
        watch = std::make_unique<CaptureDeviceWatch>(center, devices.path().toStdString(), CaptureDeviceWatch::Connect::inBackground);
    }
    bool touchNode(const QString& name) {
        // Opening for writing creates the file, and the QFile closes it on return. The empty file
        // only makes the directory change; which cameras exist is up to the fake backend.
        QFile node(devices.path() + "/" + name);
        return node.open(QIODevice::WriteOnly);
    }
    bool removeNode(const QString& name) { return QFile::remove(devices.path() + "/" + name); }
};

// Works for microphones and cameras alike, as both carry an id; an empty list gives false.
template <class Device>
bool lists(const std::vector<Device>& devices, const QString& id) {
    return std::any_of(devices.begin(), devices.end(), [&](const Device& d) { return d.id == id; });
}

// Taken by reference so that the reset at the end drops the caller's own pointer. Releasing comes
// last, after the pending work and any listing under way have ended.
void finish(std::shared_ptr<LiveInputs>& inputs) {
    inputs->deactivate();
    // The inputs are passed as a parameter, not captured: a coroutine keeps its parameters in its
    // frame, while captures would stay in the temporary lambda.
    norvale::testing::runToEnd([](std::shared_ptr<LiveInputs> i) -> QCoro::Task<bool> {
        co_await i->waitForPendingWork();
        co_return true;
    }(inputs));
    pumpUntil([&] { return !inputs->isListingDevices(); });
    inputs.reset();
}

}  // namespace

TEST(CaptureDeviceWatchTest, ASourceLoadedReachesTheBarAndUnloadingTheChosenOneFallsBack) {
    if (!std::getenv("PULSE_SERVER") || !test::serverReachable()) NORVALE_MISSING_SERVICE() << "no sound server";
    WatchedInputs w;
    w.settings.setCameraEnabled(false);
    w.settings.setMicrophoneDeviceID(std::string("sine_input"));
    w.startWatch();
    // The source must be loaded while the watch is connected, or the test would not show that the
    // watch reports it.
    ASSERT_TRUE(pumpUntil([&] { return w.watch->watchesSources(); }));

    auto microphone = AudioCapture::create();
    auto camera = std::make_shared<norvale::testing::ScriptedCamera>();
    auto inputs = LiveInputs::make(w.settings, *w.permissions, w.model,
                                   InputDevices{microphone, camera, [] { return AudioInputDevice::all(); }, {}}, w.center);
    inputs->activate();
    ASSERT_TRUE(pumpUntil([&] { return inputs->microphoneState() == State::on && inputs->microphoneName().has_value(); }));
    // The first listing is in before the new source is loaded, so watched_sine has to come from a
    // later one.
    ASSERT_TRUE(pumpUntil([&] { return lists(w.model.microphones(), QStringLiteral("sine_input")); }));
    // Read while sine_input is the chosen source, and compared again after the fallback, so the
    // test relies on the sound server's default source being that same one.
    const QString systemChoice = *inputs->microphoneName();

    auto loaded = std::make_unique<test::ScopedModule>(
        QStringLiteral("module-sine-source"),
        QStringList{QStringLiteral("source_name=watched_sine"), QStringLiteral("frequency=550"),
                    QStringLiteral("source_properties=device.description=WatchedSine")});
    ASSERT_TRUE(loaded->isLoaded());
    ASSERT_TRUE(pumpUntil([&] { return lists(w.model.microphones(), QStringLiteral("watched_sine")); }));

    inputs->selectMicrophone(QStringLiteral("watched_sine"));
    // The name shown is the source's device.description, while the lists and the settings go by
    // its source_name.
    ASSERT_TRUE(pumpUntil([&] { return inputs->microphoneName() == QStringLiteral("WatchedSine"); }));
    EXPECT_EQ(w.model.selectedMicrophoneID(), QStringLiteral("watched_sine"));

    // Gone while chosen: the list drops it and the microphone goes back to the system's choice.
    loaded->unload();
    // The list and the microphone are waited for separately, so nothing is assumed about how far
    // apart the two changes come.
    ASSERT_TRUE(pumpUntil([&] { return !lists(w.model.microphones(), QStringLiteral("watched_sine")); }));
    ASSERT_TRUE(pumpUntil([&] { return inputs->microphoneName() == systemChoice; }));
    EXPECT_EQ(inputs->microphoneState(), State::on);
    EXPECT_EQ(w.settings.microphoneDeviceID(), std::string("watched_sine")) << "the choice is kept for when it returns";

    finish(inputs);
    camera->channel.finish();
    microphone.reset();
    // Lets work posted during the teardown run while the settings and the centre still exist;
    // several passes, as one piece of work may post another.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// The server is killed and started as the test environment starts it: the sources it has then,
// and one loaded afterwards, reach the bar's microphone list without the inputs being activated
// again.
TEST(CaptureDeviceWatchTest, SourcesReachTheBarAfterTheSoundServerComesBack) {
    if (!std::getenv("PULSE_SERVER") || !test::serverReachable()) NORVALE_MISSING_SERVICE() << "no sound server";
    const QString envScript = QString::fromUtf8(NORVALE_TEST_ENV_SCRIPT);
    // Whatever happens here, later tests find the server running.
    const std::shared_ptr<void> serverBack(nullptr, [&](void*) {
        // Runs on every way out, a failed ASSERT included. A shared_ptr given a deleter calls it
        // even for a null pointer, which a unique_ptr would not.
        if (!test::serverReachable()) (void)test::startServerAgain(envScript);
    });
    enum class Order { killedWhileWatched, startedAfterTheWatch };
    struct Case {
        const char* name;
        Order order;
    };
    // The second case kills the server itself, so it needs the first to have left it running.
    for (const Case& c : {Case{"killed and started again while watched", Order::killedWhileWatched},
                          Case{"started only after the watch", Order::startedAfterTheWatch}}) {
        SCOPED_TRACE(c.name);
        // New for each case, so the second starts with an empty microphone list instead of the
        // first one's.
        WatchedInputs w;
        w.settings.setCameraEnabled(false);
        // With the microphone and the camera both off, no capture objects are needed, only the
        // function that lists the sources.
        w.settings.setMicrophoneEnabled(false);
        if (c.order == Order::startedAfterTheWatch) {
            ASSERT_TRUE(test::killServer());
        }
        w.startWatch();
        auto inputs = LiveInputs::make(w.settings, *w.permissions, w.model,
                                       InputDevices{nullptr, nullptr, [] { return AudioInputDevice::all(); }, {}}, w.center);
        inputs->activate();
        if (c.order == Order::killedWhileWatched) {
            ASSERT_TRUE(pumpUntil([&] { return w.watch->watchesSources(); }));
            ASSERT_TRUE(pumpUntil([&] { return lists(w.model.microphones(), QStringLiteral("sine_input")); }));
            ASSERT_TRUE(test::killServer());
            // Without this wait the server could be back before the watch noticed the loss, and
            // watchesSources() at the end might still speak of the old connection.
            ASSERT_TRUE(pumpUntil([&] { return !w.watch->watchesSources(); }));
        }
        ASSERT_TRUE(test::startServerAgain(envScript)) << "the sound server didn't start again";
        ASSERT_TRUE(pumpUntil([&] { return lists(w.model.microphones(), QStringLiteral("sine_input")); }));

        const auto loadedAt = std::chrono::steady_clock::now();
        // This name was not listed before in this case, so seeing it takes a listing made after
        // the server's return.
        test::ScopedModule loaded(QStringLiteral("module-sine-source"),
                                  QStringList{QStringLiteral("source_name=returned_sine"), QStringLiteral("frequency=660")});
        ASSERT_TRUE(loaded.isLoaded());
        ASSERT_TRUE(pumpUntil([&] { return lists(w.model.microphones(), QStringLiteral("returned_sine")); }));
        // The time includes loading the module. It is only printed, so a slow machine fails
        // nothing here beyond the wait's own limit.
        std::printf("[ figures ] %s: a loaded source listed after %.2f s\n", c.name,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - loadedAt).count());
        EXPECT_TRUE(w.watch->watchesSources());

        finish(inputs);
    }
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

TEST(CaptureDeviceWatchTest, AnUnpluggedCameraWaitsAndAPluggedInCameraIsUsed) {
    WatchedInputs w;
    w.settings.setMicrophoneEnabled(false);
    w.settings.setCameraEnabled(true);
    w.startWatch();
    // Asserted without pumping, unlike the sources: the directory has to be watched as soon as
    // startWatch returns.
    ASSERT_TRUE(w.watch->watchesCameras());

    auto backend = std::make_shared<norvale::testing::FakeCameraBackend>();
    backend->setNodes({norvale::testing::fakeNode("cam-front", "Front Camera", 0)});
    ASSERT_TRUE(w.touchNode("video0"));
    platform::ManualScheduler restarts;
    auto camera = std::make_shared<CameraCapture>(backend, restarts, w.center);
    auto inputs = LiveInputs::make(w.settings, *w.permissions, w.model,
                                   InputDevices{nullptr, camera, {}, [backend] { return listCameraDevices(*backend); }}, w.center);
    inputs->activate();
    ASSERT_TRUE(pumpUntil([&] { return inputs->cameraState() == State::on && inputs->cameraName() == QStringLiteral("Front Camera"); }));
    ASSERT_TRUE(pumpUntil([&] { return lists(w.model.cameras(), QStringLiteral("cam-front")); }));

    // The backend changes before the directory does, so a listing set off by the missing file
    // already finds the camera gone. Plugging in below keeps the same order.
    backend->removeNode("cam-front");
    ASSERT_TRUE(w.removeNode("video0"));
    ASSERT_TRUE(pumpUntil([&] { return w.model.cameras().empty(); }));
    EXPECT_EQ(inputs->cameraState(), State::failed) << "waiting for a camera";

    // The test never chooses a camera, so one with another id than the first may be taken.
    backend->addNode(norvale::testing::fakeNode("cam-desk", "Desk Camera", 2));
    ASSERT_TRUE(w.touchNode("video2"));
    ASSERT_TRUE(pumpUntil([&] { return inputs->cameraState() == State::on; }));
    EXPECT_EQ(inputs->cameraName(), QStringLiteral("Desk Camera"));
    // The bar's list follows the watch, which may report the new node after the camera is on.
    EXPECT_TRUE(pumpUntil([&] { return lists(w.model.cameras(), QStringLiteral("cam-desk")); }));
    // Being on is not enough: frames must have been served from the new node.
    ASSERT_TRUE(pumpUntil([&] { return backend->framesServed("cam-desk") > 0; }));

    finish(inputs);
    camera.reset();   // finishes its events, so the inputs' event reader ends
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}
