// test-resources: pulse-sink
// The live inputs with the real microphone on the test's sound server: a second microphone
// arriving updates the bar's microphone list once, and choosing it moves the microphone there.

#include "app/CaptureDeviceWatch.h"
#include "app/LiveInputs.h"
#include "audio/AudioCapture.h"
#include "audio/support/PulseServer.h"
#include "camera/support/CameraTestSupport.h"
#include "support/LiveInputsFakes.h"
#include "support/MissingService.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace norvale;
using State = LiveInputsProviding::State;

TEST(LiveInputsPulseTest, ASecondMicrophoneArrivesAndIsChosen) {
    // The variable is checked first, so without PULSE_SERVER the server is not probed at all.
    if (!std::getenv("PULSE_SERVER") || !test::serverReachable()) NORVALE_MISSING_SERVICE() << "no sound server";
    platform::UserDefaults defaults;
    AppSettings settings(defaults);
    settings.setCameraEnabled(false);
    settings.setVoiceIsolationEnabled(false);
    // The stored device differs from the one chosen later, so the choice has to change the setting
    // and move a microphone that is already running.
    settings.setMicrophoneDeviceID(std::string("sine_input"));
    PermissionsSystem system;
    system.hasScreenCaptureAccess = [] { return true; };
    system.captureAuthorization = [](PermissionsSystem::MediaType) { return PermissionsSystem::AuthorizationStatus::authorized; };
    Permissions permissions(system, defaults);
    ControlBarModel model;
    platform::NotificationCenter center;
    // An empty directory stands in for the camera devices, so this machine's cameras cannot
    // disturb the watch.
    QTemporaryDir noCameras;
    CaptureDeviceWatch watch(center, noCameras.path().toStdString());
    ASSERT_TRUE(watch.watchesSources());

    auto microphone = AudioCapture::create();
    auto camera = std::make_shared<norvale::testing::ScriptedCamera>();
    auto inputs = LiveInputs::make(settings, permissions, model, InputDevices{microphone, camera, [] { return AudioInputDevice::all(); }, {}}, center);
    inputs->activate();
    ASSERT_TRUE(norvale::testing::pumpUntil([&] { return inputs->microphoneState() == State::on && !model.microphones().empty(); }));
    // The name is waited for on its own, because the next line dereferences the optional.
    ASSERT_TRUE(norvale::testing::pumpUntil([&] { return inputs->microphoneName().has_value(); }));
    const QString firstName = *inputs->microphoneName();

    // Counting starts once the model has its first list, so filling it for the first time is not
    // counted.
    int listChanges = 0;
    QObject::connect(&model, &ControlBarModel::microphonesChanged, [&] { ++listChanges; });
    auto hasSecond = [&] {
        const auto& list = model.microphones();
        return std::any_of(list.begin(), list.end(), [](const AudioInputDevice& d) { return d.id == QStringLiteral("second_sine"); });
    };
    test::ScopedModule second(QStringLiteral("module-sine-source"),
                              {QStringLiteral("source_name=second_sine"), QStringLiteral("frequency=880")});
    ASSERT_TRUE(second.isLoaded());
    ASSERT_TRUE(norvale::testing::pumpUntil(hasSecond));

    inputs->selectMicrophone(QStringLiteral("second_sine"));
    EXPECT_EQ(settings.microphoneDeviceID(), std::string("second_sine"));
    // The name is the sign that the microphone really moved. The setting and the menu's selection
    // could change without it.
    ASSERT_TRUE(norvale::testing::pumpUntil([&] { return inputs->microphoneName() && *inputs->microphoneName() != firstName; }));
    const auto& list = model.microphones();
    const auto it = std::find_if(list.begin(), list.end(), [](const AudioInputDevice& d) { return d.id == QStringLiteral("second_sine"); });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(*inputs->microphoneName(), it->name);
    // The one change is the arrival of second_sine. Choosing it must not publish the list again.
    EXPECT_EQ(listChanges, 1);
    EXPECT_EQ(model.selectedMicrophoneID(), QStringLiteral("second_sine"));

    inputs->deactivate();
    // The lambda takes the inputs as a parameter and captures nothing. A coroutine keeps its
    // parameters in its own frame, so the inputs stay alive while it is suspended.
    norvale::testing::runToEnd([](std::shared_ptr<LiveInputs> i) -> QCoro::Task<bool> {
        co_await i->waitForPendingWork();
        co_return true;
    }(inputs));
    // The scripted camera's events are ended by hand, so that the reader of them can end before
    // the inputs are let go.
    camera->channel.finish();
    norvale::testing::pumpUntil([&] { return !inputs->isListingDevices(); });
    inputs.reset();
    microphone.reset();   // finishes its events, so the bar's event reader ends
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}
