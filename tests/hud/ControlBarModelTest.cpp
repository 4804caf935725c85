// The control bar's model: change signals only on real changes, the derived pause state, and
// the warning list kept newest first without duplicates.

#include "hud/ControlBarModel.h"

#include <gtest/gtest.h>

#include <map>

using namespace norvale;
using platform::MediaTime;

namespace {

// Counts every change signal of a model by name.
struct SignalCounts {
    // Keyed by the names passed to watch below. Asking for a name that has no entry gives 0, so a
    // misspelt name in a test looks like a signal that never came.
    std::map<std::string, int> counts;
    // The connections hold this object's address and last as long as the model. The counter must
    // therefore not be copied or moved, and the model must send nothing once the counter is gone.
    explicit SignalCounts(ControlBarModel& m) {
        auto watch = [&](const char* name, void (ControlBarModel::*signal)()) {
            // With no context object the lambda runs directly inside the emit, so a count is up to
            // date as soon as the setter returns and no event loop is needed.
            QObject::connect(&m, signal, [this, name] { ++counts[name]; });
        };
        watch("phase", &ControlBarModel::phaseChanged);
        watch("clock", &ControlBarModel::clockChanged);
        watch("levels", &ControlBarModel::levelsChanged);
        watch("noise", &ControlBarModel::noiseChanged);
        watch("warnings", &ControlBarModel::warningsChanged);
        watch("cameraVisible", &ControlBarModel::isCameraVisibleChanged);
        watch("microphones", &ControlBarModel::microphonesChanged);
        watch("selectedMicrophoneID", &ControlBarModel::selectedMicrophoneIDChanged);
        watch("cameras", &ControlBarModel::camerasChanged);
        watch("bubbleSizePreset", &ControlBarModel::bubbleSizePresetChanged);
        watch("actions", &ControlBarModel::actionsChanged);
    }
    int operator[](const std::string& name) { return counts[name]; }
};

// Writes the pause list directly instead of going through beginPause, so a case can give any mix
// of pauses. A pause whose second time is nullopt is still open.
RecordingClock clockWithPauses(std::vector<RecordingClock::Pause> pauses) {
    RecordingClock clock(MediaTime(10, 1));
    clock.pauses = std::move(pauses);
    return clock;
}

}  // namespace

// Each row makes two writes to a new model and counts one signal over both. A write equal to the
// present value is expected to be silent, and that includes a first write that equals the initial
// state.
TEST(ControlBarModelTest, TellsObserversOnlyOfRealChanges) {
    struct Case {
        const char* name;
        const char* signal;
        std::function<void(ControlBarModel&)> first;
        std::function<void(ControlBarModel&)> second;
        int expected;   // signals for first then second
    };
    const AudioInputDevice mic{QStringLiteral("alsa_input.usb"), QStringLiteral("USB Mic"), AudioInputDevice::Transport::usb, false};
    // Two countdowns with different numbers are different phases, so 3 then 2 counts 2. The
    // anchors 1/1 and 2/2 are the same time, so the second clock is silent. Writing nullopt as the
    // selected microphone repeats the initial value, so only "a" counts. Levels and actions are
    // signalled on each write, without a comparison.
    const Case cases[] = {
        {"same countdown twice", "phase", [](auto& m) { m.setPhase(ControlBarPhase::countdown(3)); },
         [](auto& m) { m.setPhase(ControlBarPhase::countdown(3)); }, 1},
        {"countdown 3 then 2", "phase", [](auto& m) { m.setPhase(ControlBarPhase::countdown(3)); },
         [](auto& m) { m.setPhase(ControlBarPhase::countdown(2)); }, 2},
        {"picking again at rest", "phase", [](auto& m) { m.setPhase(ControlBarPhase::picking()); },
         [](auto& m) { m.setPhase(ControlBarPhase::picking()); }, 0},
        {"equal clocks (1/1 and 2/2 anchors)", "clock", [](auto& m) { m.setClock(RecordingClock(MediaTime(1, 1))); },
         [](auto& m) { m.setClock(RecordingClock(MediaTime(2, 2))); }, 1},
        {"a clock then none", "clock", [](auto& m) { m.setClock(RecordingClock(MediaTime(1, 1))); },
         [](auto& m) { m.setClock(std::nullopt); }, 2},
        {"levels always", "levels", [](auto& m) { m.setLevels(nullptr); }, [](auto& m) { m.setLevels(nullptr); }, 2},
        {"actions always", "actions", [](auto& m) { m.setActions({}); }, [](auto& m) { m.setActions({}); }, 2},
        {"noise of the same kind", "noise", [](auto& m) { m.setNoise(NoiseIndicator::tooQuiet()); },
         [](auto& m) { m.setNoise(NoiseIndicator::tooQuiet()); }, 1},
        {"camera shown twice", "cameraVisible", [](auto& m) { m.setCameraVisible(true); }, [](auto& m) { m.setCameraVisible(true); }, 1},
        {"same microphones", "microphones", [mic](auto& m) { m.setMicrophones({mic}); }, [mic](auto& m) { m.setMicrophones({mic}); }, 1},
        {"no selected microphone, then one", "selectedMicrophoneID", [](auto& m) { m.setSelectedMicrophoneID(std::nullopt); },
         [](auto& m) { m.setSelectedMicrophoneID(QStringLiteral("a")); }, 1},
        {"same cameras", "cameras", [](auto& m) { m.setCameras({CameraDevice{"c", "Cam", false}}); },
         [](auto& m) { m.setCameras({CameraDevice{"c", "Cam", false}}); }, 1},
        {"preset then none", "bubbleSizePreset", [](auto& m) { m.setBubbleSizePreset(BubbleSizePreset::small); },
         [](auto& m) { m.setBubbleSizePreset(std::nullopt); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each row, so that the first write is measured against the initial state
        // and not against what the row before left behind.
        ControlBarModel model;
        SignalCounts counts(model);
        c.first(model);
        c.second(model);
        EXPECT_EQ(counts[c.signal], c.expected);
    }
}

// The pause state has no setter: it follows from the clock alone. The last row puts a closed pause
// before the open one, so looking only at the first pause would give the wrong answer.
TEST(ControlBarModelTest, IsPausedOnlyWhileTheLastPauseIsOpen) {
    struct Case {
        const char* name;
        std::optional<RecordingClock> clock;
        bool paused;
    };
    const Case cases[] = {
        {"no clock", std::nullopt, false},
        {"no pauses", clockWithPauses({}), false},
        {"closed pause", clockWithPauses({{MediaTime(12, 1), MediaTime(13, 1)}}), false},
        {"open pause", clockWithPauses({{MediaTime(12, 1), MediaTime(13, 1)}, {MediaTime(14, 1), std::nullopt}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlBarModel model;
        model.setClock(c.clock);
        EXPECT_EQ(model.isPaused(), c.paused);
    }
}

// A warning that carries a name is equal only to one with the same name, so "Buds" and "Headset"
// are listed side by side. Raising a listed warning again neither repeats it nor moves it to the
// front.
TEST(ControlBarModelTest, WarningsNewestFirstWithoutDuplicatesAndResolvedByEquality) {
    ControlBarModel model;
    SignalCounts counts(model);
    model.raise(RecorderWarning::bluetoothMicrophone("Buds"));
    model.raise(RecorderWarning::lowDiskSpace());
    model.raise(RecorderWarning::bluetoothMicrophone("Headset"));
    model.raise(RecorderWarning::lowDiskSpace());   // listed already
    EXPECT_EQ(model.warnings(), (std::vector<RecorderWarning>{RecorderWarning::bluetoothMicrophone("Headset"), RecorderWarning::lowDiskSpace(),
                                                              RecorderWarning::bluetoothMicrophone("Buds")}));
    // Four raises, three signals: the last one found its equal in the list and changed nothing.
    EXPECT_EQ(counts["warnings"], 3);

    model.resolve(RecorderWarning::bluetoothMicrophone("Buds"));   // only the one of that name
    EXPECT_EQ(model.warnings(), (std::vector<RecorderWarning>{RecorderWarning::bluetoothMicrophone("Headset"), RecorderWarning::lowDiskSpace()}));
    model.resolve(RecorderWarning::leftSpace());   // not listed: unchanged, yet observers hear of it
    EXPECT_EQ(model.warnings().size(), 2u);
    // Three from raising, one from the resolve that removed "Buds" and one from the resolve that
    // found nothing: 3 + 1 + 1 = 5.
    EXPECT_EQ(counts["warnings"], 5);

    // A writer that broke the rule: resolving removes every equal entry.
    model.setWarnings({RecorderWarning::leftSpace(), RecorderWarning::lowDiskSpace(), RecorderWarning::leftSpace()});
    // The two equal entries stand on either side of another one, so removing only the first match
    // would leave the second in the list.
    model.resolve(RecorderWarning::leftSpace());
    EXPECT_EQ(model.warnings(), (std::vector<RecorderWarning>{RecorderWarning::lowDiskSpace()}));
}

// The members of a new model's actions can be called before anyone has set them. A bar without a
// coordinator relies on this, and the calls must leave the model as it was.
TEST(ControlBarModelTest, FreshActionsDoNothing) {
    ControlBarModel model;
    const ControlBarActions& a = model.actions();
    a.record(); a.stop(); a.pause(); a.resume(); a.cancel(); a.discard(); a.toggleCamera();
    a.setSystemAudio(true); a.selectMicrophone(std::nullopt); a.selectCamera(QStringLiteral("c"));
    a.setBubbleSize(BubbleSizePreset::large); a.resetCameraFraming(); a.showVideoEffects(); a.showVoiceIsolation(); a.openSettings();
    EXPECT_EQ(model.phase(), ControlBarPhase::picking());
    EXPECT_TRUE(model.canChangeMicrophone());
}
