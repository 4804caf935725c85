// The take's camera and the settings window's camera preview on one camera node, as V4L2 has
// it: a node streams to one consumer and refuses another with EBUSY. A preview that lets go
// slowly is waited for, so the take's camera starts on the node instead of failing as busy.

#include "app/LiveInputs.h"
#include "camera/CameraCapture.h"
#include "camera/CameraDevices.h"
#include "camera/support/CameraTestSupport.h"
#include "platform/camera/support/FakeCameraBackend.h"
#include "platform/core/ManualScheduler.h"
#include "settings/CameraPreviewing.h"
#include "settings/SettingsCameraPreview.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace norvale;
using norvale::testing::pumpUntil;
using State = LiveInputsProviding::State;

TEST(LiveInputsCameraTest, TheTakesCameraOpensOnlyAfterThePreviewLetTheNodeGo) {
    platform::UserDefaults defaults;
    AppSettings settings(defaults);
    settings.setMicrophoneEnabled(false);
    settings.setCameraEnabled(true);
    settings.setCameraDeviceID(std::string("cam-front"));
    PermissionsSystem system;
    system.hasScreenCaptureAccess = [] { return true; };
    system.captureAuthorization = [](PermissionsSystem::MediaType) { return PermissionsSystem::AuthorizationStatus::authorized; };
    Permissions permissions(system, defaults);
    ControlBarModel model;
    platform::NotificationCenter center;
    platform::ManualScheduler restarts;

    auto backend = std::make_shared<norvale::testing::FakeCameraBackend>();
    backend->setNodes({norvale::testing::fakeNode("cam-front", "Front Camera")});
    SettingsCameraPreview preview(std::make_unique<SessionCameraPreviewing>(backend));
    preview.start(std::string("cam-front"), false);
    ASSERT_TRUE(pumpUntil([&] { return preview.state().kind == SettingsCameraPreview::State::Kind::on; }));

    auto camera = std::make_shared<CameraCapture>(backend, restarts, center);
    auto inputs = LiveInputs::make(settings, permissions, model,
                                   InputDevices{nullptr, camera, {}, [backend] { return listCameraDevices(*backend); }}, center);
    std::vector<State> states;
    inputs->setOnCameraChange([&] {
        if (states.empty() || states.back() != inputs->cameraState()) states.push_back(inputs->cameraState());
    });

    // The preview's driver takes its time to turn streaming off; the node stays busy meanwhile.
    backend->holdStreamStops("cam-front", true);
    inputs->holdCameraUntil(preview.release());
    inputs->activate();
    ASSERT_TRUE(pumpUntil([&] { return backend->heldStops() == 1; }));
    // Whatever the live camera was asked to do so far has run on its queue: a start that did not
    // wait would have met the busy node here.
    EXPECT_FALSE(camera->isStreaming());
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(std::count(states.begin(), states.end(), State::failed), 0);

    backend->holdStreamStops("cam-front", false);
    ASSERT_TRUE(pumpUntil([&] { return inputs->cameraState() != State::starting; }));
    ASSERT_EQ(inputs->cameraState(), State::on);
    EXPECT_EQ(std::count(states.begin(), states.end(), State::failed), 0) << "never \"camera unavailable\"";
    ASSERT_TRUE(pumpUntil([&] { return backend->framesServed("cam-front") > 0 && camera->isStreaming(); }));
    EXPECT_EQ(preview.state().kind, SettingsCameraPreview::State::Kind::off);

    inputs->deactivate();
    norvale::testing::runToEnd([](std::shared_ptr<LiveInputs> i) -> QCoro::Task<bool> {
        co_await i->waitForPendingWork();
        co_return true;
    }(inputs));
    pumpUntil([&] { return !inputs->isListingDevices(); });
    inputs.reset();
    camera.reset();   // finishes its events, so the inputs' event reader ends
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}
