// test-resources: x11-desktop
// Privacy access over a scripted system: screen access asked for and found, the relaunch
// prompt, microphone and camera requests, signals only on real changes and one relaunch at a
// time; then the live system of this desktop.

#include "app/Permissions.h"
#include "camera/support/CameraTestSupport.h"
#include "platform/camera/V4L2Backend.h"
#include "platform/camera/support/FakeCameraBackend.h"
#include "platform/core/Continuation.h"
#include "platform/core/Logger.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace norvale;
using Status = Permissions::Status;
using Kind = Permissions::Kind;
using Prompt = Permissions::RelaunchPrompt;
using Auth = PermissionsSystem::AuthorizationStatus;

namespace {

struct FakeSystem {
    bool screenAccess = false;
    bool grantsOnRequest = false;
    Auth audio = Auth::authorized;
    Auth video = Auth::authorized;
    int screenRequests = 0;
    int captureRequests = 0;
    std::vector<QUrl> opened;
    // Holds the answer of the latest relaunch attempt, null until one is made. The test resumes it
    // to decide when and how that attempt ends.
    std::shared_ptr<platform::Continuation<platform::Expected<void, QString>>> relaunchAnswer;
    int relaunches = 0;

    // Each callback captures this, so the fake must stay in place and outlive the Permissions
    // built from it. The tests ensure that by declaring the fake first.
    PermissionsSystem system() {
        PermissionsSystem s;
        s.hasScreenCaptureAccess = [this] { return screenAccess; };
        s.requestScreenCaptureAccess = [this] {
            ++screenRequests;
            if (grantsOnRequest) screenAccess = true;
            return screenAccess;
        };
        s.captureAuthorization = [this](PermissionsSystem::MediaType t) { return t == PermissionsSystem::MediaType::audio ? audio : video; };
        // The stored status turns to denied before the false answer is returned, so a caller that
        // reads the authorization again afterwards sees the same refusal.
        s.requestCaptureAccess = [this](PermissionsSystem::MediaType t) -> QCoro::Task<bool> {
            ++captureRequests;
            (t == PermissionsSystem::MediaType::audio ? audio : video) = Auth::denied;   // the user said no
            co_return false;
        };
        s.open = [this](const QUrl& url) { opened.push_back(url); };
        s.relaunch = [this]() -> QCoro::Task<platform::Expected<void, QString>> {
            ++relaunches;
            relaunchAnswer = std::make_shared<platform::Continuation<platform::Expected<void, QString>>>();
            // The local copy keeps this attempt's continuation alive while the coroutine is
            // suspended, even if a later attempt replaces the member.
            auto answer = relaunchAnswer;
            auto result = co_await *answer;
            // A wait that ends without a value becomes an ordinary failure with the text
            // "cancelled", so the caller has only success or error to handle.
            co_return result ? *result : platform::Expected<void, QString>(platform::unexpected(QStringLiteral("cancelled")));
        };
        return s;
    }
};

// Drives a task from ordinary test code by pumping the event loop until a wrapper coroutine has
// awaited it to its end.
void run(QCoro::Task<> task) {
    auto done = std::make_shared<bool>(false);
    // The task and the flag are passed as parameters because a coroutine keeps those in its own
    // frame. Lambda captures would be destroyed with the temporary lambda at the end of this
    // statement, while the coroutine may still be suspended.
    [](QCoro::Task<> t, std::shared_ptr<bool> d) -> QCoro::Task<> {
        co_await std::move(t);
        *d = true;
    }(std::move(task), done);
    norvale::testing::pumpUntil([&] { return *done; });
}

}  // namespace

// Every row gets its own settings, fake and Permissions, so no request or stored flag leaks into
// the next one.
TEST(PermissionsTest, ScreenAccessScenarios) {
    struct Case {
        const char* name;
        bool accessAtLaunch;
        bool askedInEarlierRun;
        int requests;            // screen requests made, each without access appearing
        bool grantedAfterward;   // access given in the system's settings, then a refresh
        Status screen;
        // Offered follows a refused request in this run, required follows access that appears
        // while running, and none covers rows where neither happened.
        Prompt prompt;
        bool needsRelaunch;
        int noLinkLogs;          // attempts to send the user to the (absent) settings page
    };
    // The log count depends on whether a request was made before, in this run or an earlier one.
    // Two requests in a first run log once, for the second; a single request logs once if the
    // stored flag was already set, and otherwise not at all.
    const Case cases[] = {
        {"access before launch", true, false, 0, false, Status::granted, Prompt::none, false, 0},
        {"first run, never asked", false, false, 0, false, Status::notDetermined, Prompt::none, false, 0},
        {"first request refused: no settings page", false, false, 1, false, Status::denied, Prompt::offered, false, 0},
        {"second request refused: the settings page", false, false, 2, false, Status::denied, Prompt::offered, false, 1},
        {"asked in an earlier run", false, true, 0, false, Status::denied, Prompt::none, false, 0},
        {"first request of a later run", false, true, 1, false, Status::denied, Prompt::offered, false, 1},
        {"granted while running", false, false, 1, true, Status::granted, Prompt::required, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture logs;
        platform::UserDefaults defaults;
        // Must be stored before Permissions is constructed, to stand for what an earlier run left
        // behind.
        if (c.askedInEarlierRun) defaults.set(Permissions::kHasRequestedScreenCaptureAccessKey, true);
        FakeSystem fake;
        fake.screenAccess = c.accessAtLaunch;
        Permissions permissions(fake.system(), defaults);
        for (int i = 0; i < c.requests; ++i) run(permissions.request(Kind::screen));
        if (c.grantedAfterward) {
            fake.screenAccess = true;
            permissions.refresh();
        }
        EXPECT_EQ(permissions.screen(), c.screen);
        EXPECT_EQ(permissions.relaunchPrompt(), c.prompt);
        EXPECT_EQ(permissions.needsRelaunchForScreenRecording(), c.needsRelaunch);
        EXPECT_EQ(permissions.hasSentUserToGrantScreenRecording(), c.requests > 0);
        // The key is spelled out here but written through the constant above, so changing the
        // constant's text fails the earlier-run rows. A key that was never written counts as not
        // asked.
        EXPECT_EQ(defaults.boolValue("hasRequestedScreenCaptureAccess").value_or(false), c.askedInEarlierRun || c.requests > 0);
        EXPECT_EQ(fake.screenRequests, c.requests);
        EXPECT_EQ(logs.count("No System Settings link for screen"), c.noLinkLogs);
        EXPECT_TRUE(fake.opened.empty());
    }
}

TEST(PermissionsTest, MicrophoneAndCameraRequests) {
    struct Case {
        const char* name;
        Kind kind;
        Auth before;
        bool staleStored;   // the system decided after the model last read it
        Auth systemLater;
        int asked;
        Status after;
        bool logsNoLink;
    };
    const Case cases[] = {
        {"restricted microphone: settings page, nothing asked", Kind::microphone, Auth::restricted, false, Auth::restricted, 0, Status::denied, true},
        {"undecided camera: asked once, refused", Kind::camera, Auth::notDetermined, false, Auth::notDetermined, 1, Status::denied, false},
        {"stale undecided microphone: only a refresh", Kind::microphone, Auth::notDetermined, true, Auth::authorized, 0, Status::granted, false},
        {"granted camera: nothing asked", Kind::camera, Auth::authorized, false, Auth::authorized, 0, Status::granted, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture logs;
        platform::UserDefaults defaults;
        FakeSystem fake;
        fake.screenAccess = true;
        (c.kind == Kind::microphone ? fake.audio : fake.video) = c.before;
        Permissions permissions(fake.system(), defaults);
        // Changed after construction, so Permissions still holds the earlier status. In the stale
        // row it has read notDetermined while the system now says authorized; the request must
        // find that out and end as granted with no capture request made.
        if (c.staleStored) (c.kind == Kind::microphone ? fake.audio : fake.video) = c.systemLater;
        run(permissions.request(c.kind));
        EXPECT_EQ(fake.captureRequests, c.asked);
        EXPECT_EQ(permissions.status(c.kind), c.after);
        EXPECT_EQ(logs.count("No System Settings link for " + Permissions::caseName(c.kind).toStdString()), c.logsNoLink ? 1 : 0);
    }
}

TEST(PermissionsTest, SignalsOnlyOnRealChanges) {
    platform::UserDefaults defaults;
    FakeSystem fake;
    Permissions permissions(fake.system(), defaults);
    int screen = 0, camera = 0, prompt = 0;
    QObject::connect(&permissions, &Permissions::screenChanged, [&] { ++screen; });
    QObject::connect(&permissions, &Permissions::cameraChanged, [&] { ++camera; });
    QObject::connect(&permissions, &Permissions::relaunchPromptChanged, [&] { ++prompt; });
    // Nothing has changed since construction, so this refresh must stay silent.
    permissions.refresh();
    EXPECT_EQ(screen + camera + prompt, 0);
    fake.screenAccess = true;
    fake.video = Auth::denied;
    permissions.refresh();
    // The second refresh reads the same values again, so the counts below must stay at one.
    permissions.refresh();
    EXPECT_EQ(screen, 1);
    EXPECT_EQ(camera, 1);
    EXPECT_EQ(prompt, 1);   // none to required
}

TEST(PermissionsTest, OneRelaunchAtATimeAndItsFailure) {
    platform::LogCapture logs;
    platform::UserDefaults defaults;
    FakeSystem fake;
    Permissions permissions(fake.system(), defaults);
    permissions.relaunch();
    // Ignored while the first attempt is still waiting for its answer, which is why the fake
    // counts one relaunch.
    permissions.relaunch();
    EXPECT_EQ(fake.relaunches, 1);
    EXPECT_TRUE(permissions.isRelaunching());
    fake.relaunchAnswer->resume(platform::unexpected(QStringLiteral("no such program")));
    ASSERT_TRUE(norvale::testing::pumpUntil([&] { return !permissions.isRelaunching(); }));
    ASSERT_TRUE(permissions.relaunchError().has_value());
    // The system's reason is kept in the error and the log, while the description shown below
    // leaves it out.
    EXPECT_EQ(*permissions.relaunchError(), (PermissionsError{PermissionsError::Code::relaunchFailed, "no such program"}));
    EXPECT_EQ(description(*permissions.relaunchError()), "Norvale couldn’t relaunch.");
    EXPECT_TRUE(logs.contains("Couldn’t relaunch: no such program"));

    permissions.relaunch();   // a new attempt clears the last failure
    EXPECT_FALSE(permissions.relaunchError().has_value());
    // The call above has already replaced relaunchAnswer with a new continuation, so this answers
    // the second attempt and not the finished first one.
    fake.relaunchAnswer->resume(platform::Expected<void, QString>());
    norvale::testing::pumpUntil([&] { return fake.relaunchAnswer->isDone(); });
    // Lets the code waiting on the answer run on, so that the check below sees the state after
    // success.
    QCoreApplication::processEvents();
    EXPECT_TRUE(permissions.isRelaunching());   // on its way out
}

TEST(PermissionsTest, LiveSystemOfThisDesktop) {
    // An empty folder in place of the device directory keeps the machine's own cameras out of the
    // result.
    QTemporaryDir noCameras;
    platform::UserDefaults defaults;
    Permissions live(PermissionsSystem::live(std::make_shared<platform::V4L2Backend>(noCameras.path().toStdString())), defaults);
    EXPECT_EQ(live.screen(), Status::granted);   // the test display answers
    EXPECT_EQ(live.microphone(), Status::granted);
    EXPECT_EQ(live.camera(), Status::notDetermined) << "no camera: nothing is allowed yet";
    live.request(Permissions::Kind::camera);
    QCoreApplication::processEvents();
    EXPECT_EQ(live.camera(), Status::notDetermined) << "asking without a camera leaves the question open";

    // A camera that opens.
    auto present = std::make_shared<norvale::testing::FakeCameraBackend>();
    present->setNodes({norvale::testing::fakeNode("cam", "Camera")});
    Permissions allowed(PermissionsSystem::live(present), defaults);
    EXPECT_EQ(allowed.camera(), Status::granted);

    // Camera nodes that all refuse to open.
    auto cameras = std::make_shared<norvale::testing::FakeCameraBackend>();
    cameras->setNodes({norvale::testing::fakeNode("cam", "Camera")});
    // Set before Permissions is constructed, because the status is checked straight afterwards
    // with no refresh or request between.
    cameras->deny("cam");
    Permissions refused(PermissionsSystem::live(cameras), defaults);
    EXPECT_EQ(refused.camera(), Status::denied);
}
