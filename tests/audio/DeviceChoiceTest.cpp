// The choice a device picker shows for the stored device settings.

#include "audio/DeviceChoice.h"

#include <gtest/gtest.h>

using namespace norvale;

// The enabled flag decides first, so a stored device can stay in the settings while the choice is
// off. When on, a missing id is kept as an empty optional.
TEST(DeviceChoiceTest, FollowsTheEnabledFlagAndTheStoredDevice) {
    struct Case {
        const char* name;
        bool enabled;
        std::optional<std::string> stored;
        DeviceChoice choice;
    };
    const Case cases[] = {
        {"off whatever is stored", false, "usb-mic", DeviceChoice::off()},
        {"on without a device: the system default", true, std::nullopt, DeviceChoice::device(std::nullopt)},
        {"on with a device", true, "usb-mic", DeviceChoice::device(QStringLiteral("usb-mic"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UserDefaults defaults;
        AppSettings settings(defaults);
        // Each row sets all four values, so none carries over from the row before.
        settings.setMicrophoneEnabled(c.enabled);
        settings.setMicrophoneDeviceID(c.stored);
        settings.setCameraEnabled(c.enabled);
        settings.setCameraDeviceID(c.stored);
        EXPECT_EQ(microphoneChoice(settings), c.choice);
        EXPECT_EQ(cameraChoice(settings), c.choice);
    }
    EXPECT_FALSE(DeviceChoice::device(std::nullopt) == DeviceChoice::device(QStringLiteral("a")));
    // Neither side names a device here, so the choice has to record on or off separately from the
    // id.
    EXPECT_FALSE(DeviceChoice::off() == DeviceChoice::device(std::nullopt));
}
