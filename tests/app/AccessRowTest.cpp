// The access row of the settings panes over scripted privacy access: asking while undecided,
// guidance once refused, gone once granted, and following changes without being rebuilt.

#include "app/AccessGuidance.h"
#include "app/AccessRow.h"
#include "audio/AudioCaptureError.h"
#include "camera/CameraCaptureError.h"
#include "recording/RecordingError.h"
#include "session/SourceError.h"
#include "support/EventLoop.h"

#include <QFormLayout>
#include <QPushButton>
#include <QThread>

#include <gtest/gtest.h>

using namespace norvale;
using norvale::testing::pumpUntil;
using Kind = Permissions::Kind;
using Auth = PermissionsSystem::AuthorizationStatus;


TEST(AccessRowTest, FollowsTheStatusOfItsKind) {
    Auth video = Auth::notDetermined;
    int requests = 0;
    PermissionsSystem system;
    system.hasScreenCaptureAccess = [] { return true; };
    system.requestScreenCaptureAccess = [] { return true; };
    system.captureAuthorization = [&](PermissionsSystem::MediaType t) {
        return t == PermissionsSystem::MediaType::video ? video : Auth::authorized;
    };
    system.requestCaptureAccess = [&](PermissionsSystem::MediaType) -> QCoro::Task<bool> {
        ++requests;
        video = Auth::denied;   // the user refused
        co_return false;
    };
    system.open = [](const QUrl&) {};
    system.relaunch = []() -> QCoro::Task<platform::Expected<void, QString>> { co_return platform::Expected<void, QString>(); };
    platform::UserDefaults defaults;
    Permissions permissions(system, defaults);

    QWidget form;
    auto* layout = new QFormLayout(&form);
    auto* camera = new AccessRow(Kind::camera, permissions);
    auto* microphone = new AccessRow(Kind::microphone, permissions);
    layout->addRow(camera);
    layout->addRow(microphone);
    form.show();

    EXPECT_TRUE(microphone->isHidden());   // granted: no space taken
    EXPECT_FALSE(camera->isHidden());
    EXPECT_EQ(camera->titleText(), "Camera access");
    EXPECT_EQ(camera->detailText(), "Norvale needs it to show you in a bubble.");
    EXPECT_FALSE(camera->continueButton()->isHidden());
    EXPECT_EQ(camera->continueButton()->accessibleName(), "Continue to Camera access");

    camera->continueButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return permissions.camera() == Permissions::Status::denied; }));
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(camera->titleText(), "Camera access is off");
    EXPECT_TRUE(camera->detailText().contains("video devices"));
    EXPECT_TRUE(camera->continueButton()->isHidden());   // no settings page to send the user to

    video = Auth::authorized;
    permissions.refresh();
    EXPECT_TRUE(camera->isHidden());
}

// A refused camera says what to do on this desktop, wherever the refusal shows (the take's or
// the preview's error, or the access row), and never names another system's settings.
TEST(AccessGuidanceTest, ARefusedCameraGivesThisDesktopsGuidanceEverywhere) {
    const std::optional<QString> suggestion = recoverySuggestion(CameraCaptureError::notAuthorized());
    ASSERT_TRUE(suggestion);
    EXPECT_EQ(*suggestion, accessGuidance(Kind::camera));
    for (Kind kind : {Kind::screen, Kind::microphone, Kind::camera}) {
        EXPECT_FALSE(accessGuidance(kind).contains(QStringLiteral("Privacy & Security")));
        EXPECT_FALSE(accessGuidance(kind).isEmpty());
    }
    EXPECT_FALSE(suggestion->contains(QStringLiteral("system settings"), Qt::CaseInsensitive));
}

// A refused screen or microphone names what refuses on this desktop (the X server or the desktop
// portal, the sound server or the device files), in the take's error and the picker's alike.
TEST(AccessGuidanceTest, RefusedScreenAndMicrophoneGiveThisDesktopsGuidance) {
    const QString screen =
        QStringLiteral("Check that Norvale can connect to the X display (the DISPLAY variable and the X server’s access "
                       "control), or allow screen sharing when the desktop portal asks, then relaunch Norvale.");
    const QString microphone =
        QStringLiteral("Check that the sound server (PulseAudio or PipeWire) lets Norvale connect and record, and that you "
                       "have access to the sound devices (for example by joining the audio group), then relaunch Norvale.");
    struct Case {
        const char* name;
        std::optional<QString> suggestion;
        QString expected;
    };
    const Case cases[] = {
        {"the take's screen error", recoverySuggestion(RecordingError::screenRecordingNotAllowed()), screen},
        {"the picker's screen error", recoverySuggestion(SourceError::of(SourceError::Code::screenRecordingNotAllowed)),
         screen},
        {"the microphone's error",
         recoverySuggestion(AudioCaptureError{AudioCaptureError::Code::microphoneAccessDenied, 0, {}}), microphone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.suggestion);
        EXPECT_EQ(*c.suggestion, c.expected);
    }
}
