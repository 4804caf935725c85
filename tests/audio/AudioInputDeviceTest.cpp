// test-resources: pulse-sink
// Microphones as the test's sound server lists them, the transport of a source, and the
// microphone the control bar marks.

#include "audio/AudioInputDevice.h"
#include "audio/PulseAudioDeviceSystem.h"
#include "platform/sound/PulseSourceMonitor.h"
#include "support/MissingService.h"
#include "support/PulseServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace norvale;
using norvale::test::pactl;
using norvale::test::ScopedModule;
using norvale::test::waitFor;

namespace {

// Base for the tests that talk to a real sound server; SetUp checks that one can be reached before
// each of them. The transport and shown-microphone tests work on made-up values and use plain TEST
// instead.
class AudioInputDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::serverReachable()) NORVALE_MISSING_SERVICE() << "no PulseAudio server";
    }
};

// Returns a pointer into the caller's vector, or null when no id matches. The vector has to
// outlive the pointer, so a temporary list is good only for a check within the same statement.
const AudioInputDevice* find(const std::vector<AudioInputDevice>& devices, const QString& id) {
    for (const auto& d : devices)
        if (d.id == id) return &d;
    return nullptr;
}

}  // namespace

// Relies on the server already having sine_input as its default source. A sink's monitor is a
// source too, one that delivers what the sink plays, so it has to be kept out of the list and also
// refused when looked up by id.
TEST_F(AudioInputDeviceTest, ListsTheSineSourceAsTheDefaultMicrophoneAndNeverAMonitor) {
    const auto devices = AudioInputDevice::all();
    const AudioInputDevice* sine = find(devices, QStringLiteral("sine_input"));
    ASSERT_NE(sine, nullptr);
    EXPECT_TRUE(sine->isSystemDefault);
    EXPECT_EQ(sine->transport, AudioInputDevice::Transport::virtualDevice);
    EXPECT_FALSE(sine->name.isEmpty());
    EXPECT_EQ(find(devices, QStringLiteral("norvale_null.monitor")), nullptr);
    EXPECT_FALSE(AudioInputDevice::device(QStringLiteral("norvale_null.monitor")).has_value());
    EXPECT_FALSE(AudioInputDevice::device(QStringLiteral("no_such_source")).has_value());

    const auto fallback = AudioInputDevice::defaultInput();
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->device.id, QStringLiteral("sine_input"));
    EXPECT_EQ(AudioInputDevice::device(QStringLiteral("sine_input")), fallback);
}

TEST_F(AudioInputDeviceTest, FollowsArrivalsAndRemovalsButNotVolumeChanges) {
    auto monitor = platform::PulseSourceMonitor::connect();
    ASSERT_TRUE(monitor.hasValue());
    std::mutex mutex;
    std::vector<platform::PulseSourceMonitor::Change> changes;
    // The mutex guards the list because the callback may run on a different thread from the test,
    // which reads the list while it waits.
    ASSERT_TRUE((*monitor)->setListener([&](platform::PulseSourceMonitor::Change change, uint32_t) {
        std::lock_guard lock(mutex);
        changes.push_back(change);
    }));
    // Takes the mutex itself, so it must not be called with the lock held: std::mutex is not
    // recursive. The test takes its own lock only after the last wait.
    auto count = [&](platform::PulseSourceMonitor::Change kind) {
        std::lock_guard lock(mutex);
        return std::count(changes.begin(), changes.end(), kind);
    };

    // Two mute toggles put the source back where it was; a single one would leave the shared
    // source altered for later tests.
    pactl({QStringLiteral("set-source-volume"), QStringLiteral("sine_input"), QStringLiteral("50%")});
    pactl({QStringLiteral("set-source-mute"), QStringLiteral("sine_input"), QStringLiteral("toggle")});
    pactl({QStringLiteral("set-source-mute"), QStringLiteral("sine_input"), QStringLiteral("toggle")});
    pactl({QStringLiteral("set-source-volume"), QStringLiteral("sine_input"), QStringLiteral("100%")});
    {
        // The scope sets how long second_mic exists. Unloading the module at the closing brace is
        // what causes the removal waited for below.
        ScopedModule second(QStringLiteral("module-sine-source"),
                            {QStringLiteral("source_name=second_mic"), QStringLiteral("frequency=1000")});
        ASSERT_TRUE(second.isLoaded());
        // The event can come some time after the module loads, so the test polls for it before it
        // looks for the new source in the list.
        ASSERT_TRUE(waitFor([&] { return count(platform::PulseSourceMonitor::Change::sourceAdded) >= 1; }));
        const auto devices = AudioInputDevice::all();
        ASSERT_NE(find(devices, QStringLiteral("second_mic")), nullptr);
        EXPECT_FALSE(find(devices, QStringLiteral("second_mic"))->isSystemDefault);
    }
    ASSERT_TRUE(waitFor([&] { return count(platform::PulseSourceMonitor::Change::sourceRemoved) >= 1; }));
    EXPECT_EQ(find(AudioInputDevice::all(), QStringLiteral("second_mic")), nullptr);
    // The volume and mute changes came before the arrival, and none of them counted.
    std::lock_guard lock(mutex);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front(), platform::PulseSourceMonitor::Change::sourceAdded);
}

// The hardware flag outranks the bus: the last row names usb but is not hardware, and comes out as
// virtualDevice. For hardware, an internal form factor is enough for builtIn even without a known
// bus, while a bus with no transport of its own, such as firewire, gives other.
TEST(AudioInputDeviceTransportTest, ComesFromTheBusAndFormFactor) {
    using T = AudioInputDevice::Transport;
    struct Case { const char* name; const char* bus; const char* formFactor; bool hardware; T expected; };
    const Case cases[] = {
        {"USB headset", "usb", "headset", true, T::usb},
        {"Bluetooth headset", "bluetooth", "headset", true, T::bluetooth},
        {"internal microphone on PCI", "pci", "internal", true, T::builtIn},
        {"internal form factor on an unknown bus", "", "internal", true, T::builtIn},
        {"sound card of a board", "platform", "", true, T::builtIn},
        {"FireWire interface", "firewire", "", true, T::other},
        {"hardware without properties", "", "", true, T::other},
        {"null, remapped or generated source", "usb", "", false, T::virtualDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioInputDevice::transportOf(c.bus, c.formFactor, c.hardware), c.expected);
    }
}

TEST(AudioInputDeviceTransportTest, MonitorsAreNotMicrophonesAndEmptyDescriptionsReadMicrophone) {
    // The description is left unset, which is why the device is called Microphone and not by its
    // source name. The second argument names the default source; it equals source.name, so the
    // device is marked as the default.
    platform::PulseSourceInfo source;
    source.name = "alsa_input.usb-mic";
    source.isHardware = true;
    source.bus = "usb";
    const auto device = PulseAudioDeviceSystem::makeDevice(source, "alsa_input.usb-mic");
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->name, QStringLiteral("Microphone"));
    EXPECT_TRUE(device->isSystemDefault);
    EXPECT_EQ(device->transport, AudioInputDevice::Transport::usb);
    // Bus and hardware flag stay as they were, so being a monitor alone is enough to be turned
    // away.
    source.isMonitor = true;
    EXPECT_FALSE(PulseAudioDeviceSystem::makeDevice(source, "").has_value());
}

// The order is: nothing when off, then a listed selection, then the default device, then the
// selection as it stands. So "gone" gives "b" while "b" is the default, but stays "gone" when the
// list has no default.
TEST(ShownMicrophoneTest, MarksTheSelectionTheDefaultOrNothing) {
    const std::vector<AudioInputDevice> withDefault = {
        {QStringLiteral("a"), QStringLiteral("A"), AudioInputDevice::Transport::usb, false},
        {QStringLiteral("b"), QStringLiteral("B"), AudioInputDevice::Transport::builtIn, true},
    };
    const std::vector<AudioInputDevice> noDefault = {withDefault[0]};
    struct Case { const char* name; std::optional<QString> selected; const std::vector<AudioInputDevice>* list; bool on;
                  std::optional<QString> expected; };
    const Case cases[] = {
        {"off marks nothing", QStringLiteral("a"), &withDefault, false, std::nullopt},
        {"a listed selection", QStringLiteral("a"), &withDefault, true, QStringLiteral("a")},
        {"a missing selection falls to the default", QStringLiteral("gone"), &withDefault, true, QStringLiteral("b")},
        {"no selection: the default", std::nullopt, &withDefault, true, QStringLiteral("b")},
        {"missing selection and no default: unchanged", QStringLiteral("gone"), &noDefault, true, QStringLiteral("gone")},
        {"nothing at all", std::nullopt, &noDefault, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownMicrophoneID(c.selected, *c.list, c.on), c.expected);
    }
}
