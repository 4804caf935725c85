// The owner of the live inputs over a scripted microphone and camera: what activation starts,
// stale results after a stop, the microphone menu, device warnings, a microphone waiting for a
// device, waiting for a camera, the camera locked during a take, and waiting for pending work.

#include "app/LiveInputs.h"
#include "camera/support/CameraTestSupport.h"
#include "platform/core/CaptureDeviceNotifications.h"
#include "platform/core/Logger.h"
#include "support/LiveInputsFakes.h"

#include <gtest/gtest.h>

using namespace norvale;
using namespace norvale::testing;
using State = LiveInputsProviding::State;
using Auth = PermissionsSystem::AuthorizationStatus;

namespace {

// Every device counts as USB, also the one called Built-in. Only the ID, the name and the default
// flag tell the devices apart in these tests.
AudioInputDevice microphoneDevice(const char* id, const char* name, bool isDefault = false) {
    return {QString::fromLatin1(id), QString::fromLatin1(name), AudioInputDevice::Transport::usb, isDefault};
}

// What the device listings return; shared with listing threads that may outlive a test's fixture.
struct Lists {
    // Guards both vectors: the listing functions copy them under this lock while a test may be
    // replacing them.
    std::mutex mutex;
    std::vector<AudioInputDevice> microphones{microphoneDevice("builtin", "Built-in", true), microphoneDevice("usb", "USB Mic")};
    std::vector<CameraDevice> cameras{{"front", "Front Camera", false}, {"desk", "Desk Camera", false}};
    std::atomic<int> listings{0};
};

// Builds the inputs over the scripted devices and takes them down again in a fixed order. Only the
// microphone, the camera, the permissions and the inputs are made anew by reset(). The settings,
// the model, the logs and cameraChanges carry over, so a test that loops over cases has to set or
// clear whatever a case relies on.
class LiveInputsTest : public ::testing::Test {
protected:
    // Tests get authorized access from the defaults. One that needs another answer calls reset()
    // again, which replaces the inputs made here.
    explicit LiveInputsTest(Auth microphoneAccess = Auth::authorized, Auth cameraAccess = Auth::authorized) {
        reset(microphoneAccess, cameraAccess);
    }
    // Runs before any member is destroyed, so the inputs end while the settings, model and
    // permissions they were made with still exist.
    ~LiveInputsTest() override { tearDownInputs(); }

    // The old inputs go first: tearDownInputs() has to finish the channels of the old microphone
    // and camera, which the next lines replace, and the old permissions must outlast the inputs
    // made with them.
    void reset(Auth microphoneAccess, Auth cameraAccess) {
        tearDownInputs();
        microphone = std::make_shared<ScriptedMicrophone>();
        camera = std::make_shared<ScriptedCamera>();
        PermissionsSystem system;
        system.hasScreenCaptureAccess = [] { return true; };
        system.requestScreenCaptureAccess = [] { return true; };
        system.captureAuthorization = [microphoneAccess, cameraAccess](PermissionsSystem::MediaType t) {
            return t == PermissionsSystem::MediaType::audio ? microphoneAccess : cameraAccess;
        };
        permissions = std::make_unique<Permissions>(system, defaults);
        // The listing functions capture this copy of the pointer and not the fixture, so a late
        // listing still has valid lists to read.
        auto lists = m_lists;
        InputDevices devices{microphone, camera,
                             [lists] {
                                 std::lock_guard lock(lists->mutex);
                                 ++lists->listings;
                                 return lists->microphones;
                             },
                             [lists] {
                                 std::lock_guard lock(lists->mutex);
                                 return lists->cameras;
                             }};
        inputs = LiveInputs::make(settings, *permissions, model, devices, center);
        // Counts from here on over all resets, so a test compares the counter with a value it took
        // earlier, not with zero.
        inputs->setOnCameraChange([this] { ++cameraChanges; });
    }

    // Order matters here. Deactivating and settling come first, so no start or listing is still
    // out. Then the channels finish, the event loop runs so that the readers see the end of their
    // events, and only then is the last reference dropped. On the first call, from the
    // constructor, there are no inputs yet and nothing is done.
    void tearDownInputs() {
        if (!inputs) return;
        inputs->deactivate();
        settle();
        microphone->channel.finish();
        camera->channel.finish();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        inputs.reset();
    }

    // Lets pending work and device listings finish, and their results arrive.
    void settle() {
        runToEnd(waitVoid());
        // Listings are waited for separately from pending work. The passes after it deliver
        // results that were posted to this thread but not handled yet.
        pumpUntil([&] { return !inputs->isListingDevices(); });
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Turns a wait without a result into one that returns a bool, which gives storeInto() a value
    // to put into its optional.
    QCoro::Task<bool> waitVoid() {
        co_await inputs->waitForPendingWork();
        co_return true;
    }
    // Changes only what the next listing returns. Inputs that are already active notice it after
    // kCaptureDevicesChangedNotification is posted.
    void setMicrophones(std::vector<AudioInputDevice> microphones) {
        std::lock_guard lock(m_lists->mutex);
        m_lists->microphones = std::move(microphones);
    }
    void setCameras(std::vector<CameraDevice> cameras) {
        std::lock_guard lock(m_lists->mutex);
        m_lists->cameras = std::move(cameras);
    }
    // Waits until the device lists show up in the model.
    void waitForLists() { ASSERT_TRUE(pumpUntil([&] { return !model.microphones().empty(); })); }

    platform::LogCapture logs;
    // Declared before the settings, which are constructed from it. Members are destroyed in
    // reverse order, so it also outlives them.
    platform::UserDefaults defaults;
    AppSettings settings{defaults};
    ControlBarModel model;
    platform::NotificationCenter center;
    std::unique_ptr<Permissions> permissions;
    std::shared_ptr<ScriptedMicrophone> microphone;
    std::shared_ptr<ScriptedCamera> camera;
    std::shared_ptr<LiveInputs> inputs;
    int cameraChanges = 0;

private:
    // The constructor's body calls reset(), which reads this. That works although it is declared
    // last, because all members are initialized before the body runs.
    std::shared_ptr<Lists> m_lists = std::make_shared<Lists>();
};

}  // namespace

TEST_F(LiveInputsTest, ActivationStartsWhatTheSettingsAndAccessAllow) {
    // The upper fields are the setup, the last three the expected outcome. An empty cameraAnswer
    // is a successful start, and a null logLine means that no message is checked.
    struct Case {
        const char* name;
        bool microphoneEnabled, cameraEnabled;
        Auth microphoneAccess, cameraAccess;
        std::optional<AudioCaptureError> microphoneError;
        CameraCapturing::StartResult cameraAnswer;
        State microphone, camera;
        const char* logLine;
    };
    const Case cases[] = {
        {"both on", true, true, Auth::authorized, Auth::authorized, std::nullopt, {}, State::on, State::on, nullptr},
        {"microphone off in the settings", false, true, Auth::authorized, Auth::authorized, std::nullopt, {}, State::off, State::on, nullptr},
        {"no microphone access", true, false, Auth::denied, Auth::authorized, std::nullopt, {}, State::off, State::off,
         "The microphone stays off: no access"},
        {"no camera access", true, true, Auth::authorized, Auth::denied, std::nullopt, {}, State::on, State::off,
         "The camera stays off: no access"},
        {"microphone fails", true, false, Auth::authorized, Auth::authorized, AudioCaptureError::couldNotStart("busy"), {}, State::failed,
         State::off, nullptr},
        {"camera fails", false, true, Auth::authorized, Auth::authorized, std::nullopt,
         platform::unexpected(CameraCaptureError::noCamera()), State::off, State::failed, "The camera didn’t start: No camera is connected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(c.microphoneAccess, c.cameraAccess);
        // Cleared after reset(), so that neither the teardown nor an earlier case can supply the
        // message this case looks for.
        logs.clear();
        settings.setMicrophoneEnabled(c.microphoneEnabled);
        settings.setCameraEnabled(c.cameraEnabled);
        settings.setMicrophoneDeviceID(std::string("usb"));
        microphone->startError = c.microphoneError;
        camera->answer = c.cameraAnswer;
        inputs->activate();
        settle();
        EXPECT_EQ(inputs->microphoneState(), c.microphone);
        EXPECT_EQ(inputs->cameraState(), c.camera);
        // The levels exist exactly while the microphone is on: a failed start leaves them null,
        // just as a microphone that is off does.
        EXPECT_EQ(model.levels() != nullptr, c.microphone == State::on);
        if (c.logLine) {
            EXPECT_TRUE(logs.contains(c.logLine));
        }
        // A start that failed has still handed over its configuration. With the microphone off
        // there was no start, so there is none to look at.
        if (c.microphone != State::off) {
            EXPECT_EQ(microphone->lastConfiguration->deviceID, QStringLiteral("usb"));
        }
        // The menu shows the stored device in each case, also when the microphone is off or
        // failed.
        EXPECT_EQ(model.selectedMicrophoneID(), QStringLiteral("usb"));

        inputs->activate();   // already active: nothing more starts
        settle();
        // The count stays at one for the failing camera too: activating again does not retry a
        // failed start.
        EXPECT_EQ(camera->starts.size(), c.camera == State::off ? 0u : 1u);
    }
}

TEST_F(LiveInputsTest, AStartOvertakenByAStopChangesNothing) {
    {
        // The flag is set under the microphone's own mutex, and the block gives the mutex back
        // before activate() needs the microphone.
        std::lock_guard lock(microphone->mutex);
        microphone->holdStarts = true;
    }
    camera->holdStarts = true;
    inputs->activate();
    EXPECT_EQ(inputs->microphoneState(), State::starting);
    EXPECT_EQ(inputs->cameraState(), State::starting);
    // Choosing no device is the menu's way to turn the microphone off, so it also clears the
    // enabled setting, as the last check shows.
    inputs->selectMicrophone(std::nullopt);
    inputs->stopCamera();
    // Both starts now succeed, but after their stops. These late results must not bring a state
    // back to on or leave levels in the model.
    microphone->release();
    camera->answerNext({});
    settle();
    EXPECT_EQ(inputs->microphoneState(), State::off);
    EXPECT_EQ(model.levels(), nullptr);
    EXPECT_EQ(inputs->cameraState(), State::off);
    // Exactly one start and one stop: the overtaken start is neither repeated nor left running.
    EXPECT_EQ(microphone->callList(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_FALSE(settings.microphoneEnabled());
}

TEST_F(LiveInputsTest, MicrophoneMenu) {
    // A stored value of nullopt means following the system default, while a chosen value of
    // nullopt means no microphone. Choosing builtin, the default, while following it therefore
    // keeps nullopt stored, but with usb stored the same choice stores builtin. Choosing none
    // keeps usb stored and only turns the microphone off.
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::optional<QString> chosen;
        std::optional<std::string> storedAfter;
        bool enabledAfter;
    };
    const Case cases[] = {
        {"the system default while following it", std::nullopt, QStringLiteral("builtin"), std::nullopt, true},
        {"the system default while another is stored", std::string("usb"), QStringLiteral("builtin"), std::string("builtin"), true},
        {"a device that is not listed", std::nullopt, QStringLiteral("gone"), std::string("gone"), true},
        {"none", std::string("usb"), std::nullopt, std::string("usb"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(Auth::authorized, Auth::authorized);
        // Both settings are written for every case, since they survive reset() and would otherwise
        // carry over from the case before.
        settings.setMicrophoneDeviceID(c.stored);
        settings.setMicrophoneEnabled(true);
        inputs->activate();
        waitForLists();
        settle();
        // A leftover warning about the previous microphone, there to show that any choice in the
        // menu clears it.
        model.raise(RecorderWarning::microphoneSwitched("Old"));
        inputs->selectMicrophone(c.chosen);
        settle();
        EXPECT_EQ(settings.microphoneDeviceID(), c.storedAfter);
        EXPECT_EQ(settings.microphoneEnabled(), c.enabledAfter);
        EXPECT_TRUE(model.warnings().empty());
        EXPECT_EQ(inputs->microphoneState(), c.enabledAfter ? State::on : State::off);
        // A running microphone moves to a new stored device through the settings.
        const auto calls = microphone->callList();
        // One update is expected only if the stored ID changed and the microphone is still
        // enabled. Going from nullopt to gone gives 1. Choosing builtin while following the
        // default gives 0, as nothing stored changed, and so does choosing none.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "update"), c.storedAfter != c.stored && c.enabledAfter ? 1 : 0);
    }

    // Off, then a device again: enabled and started anew.
    inputs->selectMicrophone(QStringLiteral("usb"));
    // The last case left usb stored and the microphone off, so this choice changes only the
    // enabled setting and has to start the microphone by itself.
    settle();
    EXPECT_TRUE(settings.microphoneEnabled());
    EXPECT_EQ(inputs->microphoneState(), State::on);
}

TEST_F(LiveInputsTest, MicrophoneLostAndFound) {
    // The warnings and the lost ID are what remains after comesBack has taken over.
    struct Case {
        const char* name;
        AudioInputDevice comesBack;
        std::vector<RecorderWarning> warnings;
        std::optional<QString> lost;
    };
    const Case cases[] = {
        {"the same microphone comes back", microphoneDevice("usb", "USB Mic"), {}, std::nullopt},
        {"another one takes over", microphoneDevice("builtin", "Built-in"), {RecorderWarning::microphoneSwitched("Built-in")}, QStringLiteral("usb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(Auth::authorized, Auth::authorized);
        inputs->activate();
        settle();
        // Reported first so that the inputs know which device is running. The loss event itself
        // carries no ID, yet usb is expected as the lost one.
        microphone->channel.send(AudioCaptureEvent::deviceChanged(microphoneDevice("usb", "USB Mic")));
        microphone->channel.send(AudioCaptureEvent::deviceLost());
        ASSERT_TRUE(pumpUntil([&] { return inputs->lostMicrophoneID().has_value(); }));
        EXPECT_EQ(model.warnings(), (std::vector<RecorderWarning>{RecorderWarning::microphoneDisconnected()}));
        microphone->channel.send(AudioCaptureEvent::deviceChanged(c.comesBack));
        // The disconnected warning going away shows that the event was handled. It happens in both
        // cases, while the other results differ between them.
        ASSERT_TRUE(pumpUntil([&] {
            const auto& w = model.warnings();
            return std::find(w.begin(), w.end(), RecorderWarning::microphoneDisconnected()) == w.end();
        }));
        EXPECT_EQ(inputs->microphoneName(), c.comesBack.name);
        EXPECT_EQ(model.warnings(), c.warnings);
        // Only the return of usb itself clears the lost ID. With builtin in its place usb is still
        // remembered as lost, next to the warning that names Built-in.
        EXPECT_EQ(inputs->lostMicrophoneID(), c.lost);
    }
}

// A microphone that found no device to start on starts once a listing shows one it can run on:
// the chosen one, or else the system's default; also when that one was listed while it started.
// A start that failed otherwise is not repeated.
TEST_F(LiveInputsTest, AMicrophoneThatFoundNoDeviceStartsWhenOneArrives) {
    using Code = AudioCaptureError::Code;
    // With whileStarting set, the device is listed before the first start has failed. The failure
    // field is the code of that first start.
    struct Case {
        const char* name;
        std::optional<std::string> chosen;
        AudioInputDevice arrives;
        bool whileStarting;
        Code failure;
        State after;
    };
    const Case cases[] = {
        {"the system default arrives", std::nullopt, microphoneDevice("builtin", "Built-in", true), false, Code::noMicrophone, State::on},
        {"the chosen one arrives", std::string("usb"), microphoneDevice("usb", "USB Mic"), false, Code::noMicrophone, State::on},
        {"another one, not the default, arrives", std::nullopt, microphoneDevice("usb", "USB Mic"), false, Code::noMicrophone,
         State::failed},
        {"the default arrives while the start looks", std::nullopt, microphoneDevice("builtin", "Built-in", true), true,
         Code::noMicrophone, State::on},
        {"a device arrives after a start that failed otherwise", std::nullopt, microphoneDevice("builtin", "Built-in", true), false,
         Code::couldNotStart, State::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(Auth::authorized, Auth::authorized);
        // Nothing is listed when the inputs activate, so the device can only come from the listing
        // after the notification.
        setMicrophones({});
        settings.setMicrophoneEnabled(true);
        settings.setMicrophoneDeviceID(c.chosen);
        {
            std::lock_guard lock(microphone->mutex);
            microphone->startError = AudioCaptureError{c.failure, 0, {}};
            // Only the first start fails. A second one succeeds, which is how a case can end with
            // the microphone on.
            microphone->startFailsOnce = true;
            microphone->holdStarts = c.whileStarting;
        }
        inputs->activate();
        if (c.whileStarting) {
            // The start is held here, so settle() would wait for it. Only the first, empty listing
            // has to be over before the device arrives.
            ASSERT_TRUE(pumpUntil([&] { return !inputs->isListingDevices(); }));
        } else {
            settle();
            ASSERT_EQ(inputs->microphoneState(), State::failed);
        }
        setMicrophones({c.arrives});
        center.post(QString::fromLatin1(platform::kCaptureDevicesChangedNotification));
        waitForLists();
        if (c.whileStarting) {
            // The new device is already in the model while the first start is still out. When that
            // start then fails, no further notification comes, so the second start has to rest on
            // the list already received.
            EXPECT_EQ(inputs->microphoneState(), State::starting);
            microphone->release();
        }
        settle();
        EXPECT_EQ(inputs->microphoneState(), c.after);
        EXPECT_EQ(model.levels() != nullptr, c.after == State::on);
        // Two calls are the failed start and the one that followed. One call means no second
        // attempt: usb arriving with nothing chosen and no default flag stays at one, and so does
        // any arrival after couldNotStart.
        EXPECT_EQ(microphone->callList().size(), c.after == State::on ? 2u : 1u);
    }
}

TEST_F(LiveInputsTest, EventsWhileInactiveLeaveTheBarAlone) {
    // The inputs exist but were never activated. The events cover the noise, the warnings and the
    // camera name, which are checked below.
    microphone->channel.send(AudioCaptureEvent::noiseChanged(NoiseIndicator::tooQuiet()));
    microphone->channel.send(AudioCaptureEvent::failed());
    camera->channel.send(CameraCaptureEvent::disconnected());
    camera->channel.send(CameraCaptureEvent::deviceChanged(CameraDevice{"front", "Front Camera", false}));
    // Nothing is meant to change, so there is no condition to wait for. The passes give a reader
    // the chance to handle the events before the checks.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(model.noise(), NoiseIndicator::clean());
    EXPECT_TRUE(model.warnings().empty());
    EXPECT_EQ(inputs->cameraName(), std::nullopt);
}

TEST_F(LiveInputsTest, VoiceIsolationWarning) {
    struct Case {
        const char* name;
        bool enabled;
        bool available;
        bool warned;
    };
    const Case cases[] = {
        {"unavailable while wanted", true, false, true},
        {"unavailable but turned off", false, false, false},
        {"available", true, true, false},
    };
    // The inputs are activated once for all cases. The first case leaves its warning in the model,
    // so the second also shows that it does not stay once voice isolation is turned off.
    inputs->activate();
    settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setVoiceIsolationEnabled(c.enabled);
        microphone->channel.send(AudioCaptureEvent::voiceIsolation(c.available));
        // Events arrive in order, so once this noise shows in the model the voice isolation event
        // before it has been handled. Two of the cases change nothing else that could be waited
        // for.
        microphone->channel.send(AudioCaptureEvent::noiseChanged(NoiseIndicator::overwhelmed()));   // a marker
        ASSERT_TRUE(pumpUntil([&] { return model.noise() == NoiseIndicator::overwhelmed(); }));
        // Put back so that the next case's wait cannot be satisfied by this case's marker.
        model.setNoise(NoiseIndicator::clean());
        EXPECT_EQ(model.warnings() == std::vector<RecorderWarning>{RecorderWarning::voiceIsolationUnavailable()}, c.warned);
    }
}

TEST_F(LiveInputsTest, CameraWaitsForACameraWhenAllAreGone) {
    inputs->activate();
    settle();
    ASSERT_EQ(inputs->cameraState(), State::on);
    // The scripted camera does not name its device by itself, so the test reports it to give the
    // inputs a current camera.
    camera->channel.send(CameraCaptureEvent::deviceChanged(CameraDevice{"front", "Front Camera", false}));
    ASSERT_TRUE(pumpUntil([&] { return inputs->cameraName() == QStringLiteral("Front Camera"); }));
    EXPECT_EQ(model.selectedCameraID(), QStringLiteral("front"));

    setCameras({});
    // Taken before the notification, so that changes during activation do not count. At least one
    // more is required, not an exact number.
    const int changes = cameraChanges;
    center.post(QString::fromLatin1(platform::kCaptureDevicesChangedNotification));
    ASSERT_TRUE(pumpUntil([&] { return model.cameras().empty(); }));
    // The empty listing alone ends the on state: the disconnected event is sent only further down.
    EXPECT_EQ(inputs->cameraState(), State::failed);
    EXPECT_GE(cameraChanges, changes + 1);

    camera->channel.send(CameraCaptureEvent::disconnected());
    // A device reported by the camera is enough to leave the failed state, without another
    // activation or a new listing.
    camera->channel.send(CameraCaptureEvent::deviceChanged(CameraDevice{"desk", "Desk Camera", false}));
    ASSERT_TRUE(pumpUntil([&] { return inputs->cameraState() == State::on; }));
    EXPECT_TRUE(model.warnings().empty());   // the disconnection was resolved by the new camera
}

TEST_F(LiveInputsTest, CameraChangeDuringATakeWaitsForTheNextOne) {
    inputs->activate();
    settle();
    camera->channel.send(CameraCaptureEvent::deviceChanged(CameraDevice{"front", "Front Camera", false}));
    ASSERT_TRUE(pumpUntil([&] { return inputs->cameraName().has_value(); }));
    // The lock comes after the camera is on and named, so the setting changes under a running
    // camera, as during a take.
    inputs->setCameraLocked(true);
    settings.setCameraDeviceID(std::string("desk"));
    settle();
    EXPECT_TRUE(logs.contains("The camera change waits for the next recording"));
    // Still only the start from the activation: the new ID is stored, but the running camera is
    // left alone.
    EXPECT_EQ(camera->starts.size(), 1u);

    // The next activation starts the camera from the settings anew.
    inputs->deactivate();
    inputs->activate();
    settle();
    // The held change takes effect with this start, which reads desk from the settings. The new
    // activation has also dropped the lock, without a call to setCameraLocked(false).
    ASSERT_EQ(camera->starts.size(), 2u);
    EXPECT_EQ(camera->starts.back().deviceID, std::string("desk"));
    EXPECT_FALSE(inputs->isCameraLocked());

    // Unlocked, a change of the setting moves the running camera.
    settings.setCameraDeviceID(std::string("front"));
    settle();
    ASSERT_EQ(camera->starts.size(), 3u);
    EXPECT_EQ(camera->starts.back().deviceID, std::string("front"));
}

TEST_F(LiveInputsTest, AfterARefreshTheChosenCameraIsUsedWhenListed) {
    settings.setCameraDeviceID(std::string("desk"));
    camera->holdStarts = false;
    inputs->activate();
    settle();
    // The camera ended up on another device than the chosen one (it was not there yet).
    camera->channel.send(CameraCaptureEvent::deviceChanged(CameraDevice{"front", "Front Camera", false}));
    ASSERT_TRUE(pumpUntil([&] { return inputs->cameraName().has_value(); }));
    // The lists already contain desk. The notification makes the inputs list again and find that
    // the running front is not the stored choice.
    center.post(QString::fromLatin1(platform::kCaptureDevicesChangedNotification));
    // The first start was the activation, the second is the switch.
    ASSERT_TRUE(pumpUntil([&] { return camera->starts.size() == 2; }));
    EXPECT_TRUE(logs.contains("Switching to the chosen camera"));
    EXPECT_EQ(camera->starts.back().deviceID, std::string("desk"));
}

TEST_F(LiveInputsTest, WaitingForPendingWork) {
    EXPECT_TRUE(runToEnd(waitVoid()));   // nothing pending: at once
    camera->holdStarts = true;
    // With the microphone off, the camera's held start is the only work the wait can depend on.
    settings.setMicrophoneEnabled(false);
    inputs->activate();
    // Shared with the waiting coroutine, so the place for the result exists for as long as either
    // side needs it.
    auto done = std::make_shared<std::optional<bool>>();
    // Starts the wait without blocking. Running it to the end here would never return, since the
    // start is answered only further down.
    storeInto(waitVoid(), done);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(done->has_value());   // the camera's start is still out
    camera->answerNext({});
    ASSERT_TRUE(pumpUntil([&] { return done->has_value(); }));
    // The wait ends only after the start's result has been applied, so the state is already on
    // here.
    EXPECT_EQ(inputs->cameraState(), State::on);
}
