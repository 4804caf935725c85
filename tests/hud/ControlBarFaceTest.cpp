// What the control bar shows and says, as values: the slots of every phase, the Record button's
// state, the countdown text, the chips after dropping repeats, what is announced when the model
// changes, the elapsed time's text and its next redraw, and the options menu's entries.

#include "hud/ControlBarFace.h"
#include "hud/ControlBarModel.h"
#include "hud/ControlBarOptionsMenu.h"
#include "hud/ElapsedTimeView.h"

#include <gtest/gtest.h>

using namespace norvale;
using S = ControlBarSlot;

namespace {

using W = RecorderWarning;

}  // namespace

// The row is compared as a list, so order counts and not only which slots are present. The
// selection makes a difference while picking; the other phases are given one and still report
// Record as disabled, with no Record slot in their row.
TEST(ControlBarFaceTest, SlotsAndTextsOfEveryPhase) {
    struct Case {
        const char* name;
        ControlBarPhase phase;
        bool hasSelection;
        std::vector<S> row;
        const char* closeLabel;
        bool recordEnabled;
        const char* recordHelp;
        const char* countdown;
    };
    const Case cases[] = {
        {"picking without a selection", ControlBarPhase::picking(), false,
         {S::close, S::captureMode, S::micStatus, S::camera, S::options, S::record}, "Close", false, "Choose what to record first", ""},
        {"picking with a selection", ControlBarPhase::picking(), true,
         {S::close, S::captureMode, S::micStatus, S::camera, S::options, S::record}, "Close", true, "Start recording", ""},
        {"counting down from three", ControlBarPhase::countdown(3), true, {S::close, S::countdownText}, "Cancel", false, "", "Starting in 3…"},
        {"the last second", ControlBarPhase::countdown(1), true, {S::close, S::countdownText}, "Cancel", false, "", "Starting in 1…"},
        {"under a second left", ControlBarPhase::countdown(0), true, {S::close, S::countdownText}, "Cancel", false, "", "Starting…"},
        {"recording", ControlBarPhase::recording(), true,
         {S::stop, S::pause, S::elapsed, S::micStatus, S::camera, S::discard, S::options}, "", false, "", ""},
        {"finalising", ControlBarPhase::finalising(), true, {S::spinner, S::savingText}, "", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ControlBarFace face = ControlBarFace::of(c.phase, {}, c.hasSelection);
        EXPECT_EQ(face.row, c.row);
        EXPECT_EQ(face.closeLabel, QString::fromUtf8(c.closeLabel));
        EXPECT_EQ(face.isRecordEnabled, c.recordEnabled);
        EXPECT_EQ(face.recordHelp, QString::fromUtf8(c.recordHelp));
        EXPECT_EQ(face.countdownText, QString::fromUtf8(c.countdown));
    }
}

TEST(ControlBarFaceTest, ChipsShowTheFirstThreeDistinctWarningsInModelOrder) {
    struct Case {
        const char* name;
        std::vector<W> warnings;
        std::vector<W> shown;
    };
    // Repeats go before the cut to three. Low disk, A, low disk, left and interrupted hold four
    // distinct warnings, of which the first three stay. Cutting first would leave low disk, A and
    // low disk, and so only two chips. Equality takes in the microphone's name, so A and B are two
    // warnings.
    const Case cases[] = {
        {"none", {}, {}},
        {"five with one repeat",
         {W::lowDiskSpace(), W::microphoneSwitched("A"), W::lowDiskSpace(), W::leftSpace(), W::streamInterrupted()},
         {W::lowDiskSpace(), W::microphoneSwitched("A"), W::leftSpace()}},
        {"the first resolved lets the fourth distinct in",
         {W::microphoneSwitched("A"), W::leftSpace(), W::streamInterrupted()},
         {W::microphoneSwitched("A"), W::leftSpace(), W::streamInterrupted()}},
        {"names tell microphones apart", {W::microphoneSwitched("A"), W::microphoneSwitched("B"), W::microphoneSwitched("A")},
         {W::microphoneSwitched("A"), W::microphoneSwitched("B")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ControlBarFace::of(ControlBarPhase::recording(), c.warnings, true).warnings, c.shown);
    }
}

// The limit to recording holds for the pause state; warnings are spoken in picking too, as the
// case on the list's order shows. The function gets the state before and the state now, and says
// only what is new between them.
TEST(ControlBarFaceTest, AnnouncesNewWarningsAndPauseChangesOnlyWhileRecording) {
    struct Case {
        const char* name;
        ControlBarSpoken before, now;
        ControlBarPhase phase;
        QStringList said;
    };
    const std::vector<W> three = {W::lowDiskSpace(), W::leftSpace(), W::streamInterrupted()};
    // The warning in front pushes streamInterrupted out of the three chips. Going from four to
    // three brings it back into view, yet nothing is said, since it was in the earlier list all
    // along.
    std::vector<W> four = three;
    four.insert(four.begin(), W::cameraDisconnected());
    // The new warning stands fourth, past the chips, and is still spoken: the comparison runs over
    // the full lists and not over what the face shows.
    std::vector<W> fourBehind = three;
    fourBehind.push_back(W::microphoneDisconnected());
    const Case cases[] = {
        {"a new warning", {{W::lowDiskSpace()}, false}, {{W::leftSpace(), W::lowDiskSpace()}, false}, ControlBarPhase::recording(),
         {"You’ve left this Space. This part will be cut."}},
        {"an equal warning again", {{W::lowDiskSpace()}, false}, {{W::lowDiskSpace(), W::lowDiskSpace()}, false},
         ControlBarPhase::recording(), {}},
        {"a repeat inside the new list is said once", {{}, false}, {{W::lowDiskSpace(), W::lowDiskSpace()}, false},
         ControlBarPhase::recording(), {"Low disk space"}},
        {"a warning beyond the three shown", {three, false}, {fourBehind, false}, ControlBarPhase::recording(), {"Microphone disconnected"}},
        {"in the new list's order", {{}, false}, {{W::microphoneSwitched("USB"), W::cameraDisconnected()}, false},
         ControlBarPhase::picking(), {"Switched to USB", "Camera disconnected"}},
        {"a resolved warning says nothing", {four, false}, {three, false}, ControlBarPhase::recording(), {}},
        {"paused while recording", {{}, false}, {{}, true}, ControlBarPhase::recording(), {"Recording paused"}},
        {"resumed while recording", {{}, true}, {{}, false}, ControlBarPhase::recording(), {"Recording resumed"}},
        {"paused while picking", {{}, false}, {{}, true}, ControlBarPhase::picking(), {}},
        {"paused while counting down", {{}, false}, {{}, true}, ControlBarPhase::countdown(2), {}},
        {"both at once", {{}, false}, {{W::lowDiskSpace()}, true}, ControlBarPhase::recording(), {"Low disk space", "Recording paused"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(announcements(c.before, c.now, c.phase), c.said);
    }
}

TEST(ControlBarFaceTest, ElapsedTextAndTheNextRedraw) {
    struct Case {
        const char* name;
        double seconds;
        const char* text;
        double nextTick;
    };
    // The text rounds down, so 3599.5 is still 59:59, and hours appear from 3600 on without a
    // leading zero. A time below zero is treated as 0 for both the text and the delay.
    const Case cases[] = {
        {"no time yet", 0, "00:00", 0.01},
        {"twelve and a bit", 12.4, "00:12", 0.61},
        {"just past a redraw", 13.01, "00:13", 1.0},
        {"just before a redraw", 13.005, "00:13", 0.005},
        {"just short of an hour", 3599.5, "59:59", 0.51},
        {"one hour", 3600.2, "1:00:00", 0.81},
        {"negative counts as none", -3, "00:00", 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ElapsedTimeView::text(c.seconds), QString::fromUtf8(c.text));
        EXPECT_NEAR(ElapsedTimeView::nextTickDelay(c.seconds), c.nextTick, 1e-9);
    }
    // The locale is passed in, so the wording does not depend on the machine's settings. 65 s is
    // split into 1 minute and 5 seconds, with the paused state in front.
    EXPECT_EQ(ElapsedTimeView::accessibilityValue(65, true, QLocale(QLocale::English)), "Paused, 1 minute, 5 seconds");
    EXPECT_EQ(ElapsedTimeView::accessibilityValue(65, false, QLocale(QLocale::English)), "1 minute, 5 seconds");
}

TEST(ControlBarFaceTest, HelpTextsCarryAShortcutOnlyWhenOneIsSet) {
    EXPECT_EQ(withShortcut("Stop recording", ""), "Stop recording");
    EXPECT_EQ(withShortcut("Stop recording", "Ctrl+Alt+R"), "Stop recording (Ctrl+Alt+R)");
}

namespace {

using E = OptionsMenuEntry;
using K = OptionsMenuEntry::Kind;
using G = OptionsMenuEntry::Group;

// A row of the menu as text: kind, title, then "x" when checked and "-" when disabled.
std::vector<std::string> rows(const std::vector<E>& entries, const std::string& indent = "") {
    // Walks the entries depth first, each parent before its children and each level two spaces
    // further in, so a whole menu can be compared as one list. A checked and disabled choice reads
    // "o Built-in x -".
    std::vector<std::string> out;
    for (const E& e : entries) {
        std::string kind;
        switch (e.kind) {
        case K::sectionTitle: kind = "#"; break;
        case K::choice: kind = "o"; break;
        case K::text: kind = "."; break;
        case K::toggle: kind = "[]"; break;
        case K::submenu: kind = ">"; break;
        case K::item: kind = "*"; break;
        case K::separator: kind = "--"; break;
        }
        std::string row = indent + kind + (e.title.isEmpty() ? "" : " " + e.title.toStdString());
        if (e.checked) row += " x";
        // Section titles and plain texts are left unmarked whatever their flag says. The other
        // kinds are marked, separators included, so an expected "--" also says that the separator
        // is enabled.
        if (!e.enabled && e.kind != K::sectionTitle && e.kind != K::text) row += " -";
        out.push_back(row);
        for (const std::string& child : rows(e.children, indent + "  ")) out.push_back(child);
    }
    return out;
}

AudioInputDevice mic(const char* id, const char* name, bool isDefault = false) {
    AudioInputDevice d;
    d.id = id;
    d.name = name;
    d.isSystemDefault = isDefault;
    return d;
}

// A source with nothing to report. The model's having one at all is what marks the microphone as
// running, so the menu tests need the object and not its levels.
class NoLevels final : public LevelsSource {
public:
    AudioLevels currentLevels() override { return {}; }
};

}  // namespace

TEST(ControlBarFaceTest, OptionsMenuOverModelStates) {
    struct Case {
        const char* name;
        std::function<void(ControlBarModel&)> setUp;
        std::vector<std::string> rows;
    };
    // Common start for the cases with devices: two microphones, "a" being the system default, two
    // cameras and a running microphone. A set-up calls it first so that its later lines can
    // override it, as setLevels(nullptr) does.
    const auto microphones = [](ControlBarModel& m) {
        m.setMicrophones({mic("a", "Built-in", true), mic("b", "USB Mic")});
        m.setCameras({{"cam1", "Webcam"}, {"cam2", "Capture Card"}});
        m.setLevels(std::make_shared<NoLevels>());
    };
    // The microphone's check mark is decided in steps: without a levels source it is on None;
    // otherwise on the selected microphone if that is in the list, and failing that on the system
    // default. The selection itself is not changed by any of this, so the rows show what is in
    // use, not what was asked for.
    const Case cases[] = {
        {"a fresh model",
         [](ControlBarModel&) {},
         {"# Microphone", "o None x", "--", "# Camera", ". No Camera", "--", "[] Record System Audio", "> Bubble Size -", "  o Small",
          "  o Medium", "  o Large", "* Reset Camera Framing -", "--", "* Voice Isolation…", "--", "* Settings…"}},
        {"picking with devices, the USB microphone running",
         [&](ControlBarModel& m) {
             microphones(m);
             m.setSelectedMicrophoneID(QStringLiteral("b"));
             m.setSelectedCameraID(QStringLiteral("cam2"));
             m.setCameraAvailable(true);
             m.setSystemAudioEnabled(true);
             m.setBubbleSizePreset(BubbleSizePreset::medium);
             m.setCanResetCameraFraming(true);
         },
         {"# Microphone", "o Built-in", "o USB Mic x", "o None", "--", "# Camera", "o Webcam", "o Capture Card x", "--",
          "[] Record System Audio x", "> Bubble Size", "  o Small", "  o Medium x", "  o Large", "* Reset Camera Framing", "--",
          "* Voice Isolation…", "--", "* Settings…"}},
        {"microphone off: None is checked whatever is selected",
         [&](ControlBarModel& m) {
             microphones(m);
             m.setLevels(nullptr);
             m.setSelectedMicrophoneID(QStringLiteral("b"));
         },
         {"# Microphone", "o Built-in", "o USB Mic", "o None x", "--", "# Camera", "o Webcam", "o Capture Card", "--",
          "[] Record System Audio", "> Bubble Size -", "  o Small", "  o Medium", "  o Large", "* Reset Camera Framing -", "--",
          "* Voice Isolation…", "--", "* Settings…"}},
        {"a selected microphone that is gone gives way to the default",
         [&](ControlBarModel& m) {
             microphones(m);
             m.setSelectedMicrophoneID(QStringLiteral("gone"));
         },
         {"# Microphone", "o Built-in x", "o USB Mic", "o None", "--", "# Camera", "o Webcam", "o Capture Card", "--",
          "[] Record System Audio", "> Bubble Size -", "  o Small", "  o Medium", "  o Large", "* Reset Camera Framing -", "--",
          "* Voice Isolation…", "--", "* Settings…"}},
        {"recording: cameras and system audio locked, the microphone only when allowed",
         [&](ControlBarModel& m) {
             microphones(m);
             m.setSelectedMicrophoneID(QStringLiteral("a"));
             m.setCanChangeMicrophone(false);
             // An available camera enables Bubble Size even while recording, whereas Reset Camera
             // Framing has its own flag, unset here, and stays disabled. In the cases without a
             // camera the submenu alone is marked as disabled and its children are not.
             m.setCameraAvailable(true);
             m.setPhase(ControlBarPhase::recording());
         },
         {"# Microphone", "o Built-in x -", "o USB Mic -", "o None -", "--", "# Camera", "o Webcam -", "o Capture Card -", "--",
          "[] Record System Audio -", "> Bubble Size", "  o Small", "  o Medium", "  o Large", "* Reset Camera Framing -", "--",
          "* Voice Isolation…", "--", "* Settings…"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlBarModel model;
        c.setUp(model);
        EXPECT_EQ(rows(optionsMenu(model)), c.rows);
    }
}

TEST(ControlBarFaceTest, OptionsMenuEntriesCallTheirActions) {
    ControlBarModel model;
    model.setMicrophones({mic("a", "Built-in", true)});
    model.setCameras({{"cam1", "Webcam"}});
    // Switched on so that the toggle has something to turn around: the entry passes the opposite
    // of the model's state, hence "system audio off" below.
    model.setSystemAudioEnabled(true);
    std::vector<std::string> calls;
    ControlBarActions actions;
    actions.selectMicrophone = [&](std::optional<QString> id) { calls.push_back("mic " + id.value_or("none").toStdString()); };
    actions.selectCamera = [&](std::optional<QString> id) { calls.push_back("camera " + id.value_or("none").toStdString()); };
    actions.setSystemAudio = [&](bool on) { calls.push_back(on ? "system audio on" : "system audio off"); };
    actions.setBubbleSize = [&](BubbleSizePreset p) { calls.push_back("size " + std::string(toText(p))); };
    actions.resetCameraFraming = [&] { calls.push_back("reset framing"); };
    actions.showVoiceIsolation = [&] { calls.push_back("voice isolation"); };
    actions.openSettings = [&] { calls.push_back("settings"); };
    model.setActions(actions);

    // The entries are built once, after the actions are set. The recording actions change nothing
    // in the model, so the calls cannot affect one another. The list must stay alive while find
    // hands out references into it.
    const std::vector<E> entries = optionsMenu(model);
    auto find = [&](const std::vector<E>& list, const char* title) -> const E& {
        for (const E& e : list)
            if (e.title == title) return e;
        ADD_FAILURE() << "no entry " << title;
        // Static because a reference is returned: a missing title is reported as a failure, and
        // the reference still points to an object that exists.
        static const E none;
        return none;
    };
    for (const char* title : {"Built-in", "None", "Webcam", "Record System Audio", "Reset Camera Framing", "Voice Isolation…", "Settings…"})
        find(entries, title).action();
    // No camera is available in this model, so Bubble Size is disabled, but its child's action can
    // be called all the same: the enabled flag is for the menu that shows the entry and does not
    // guard the action.
    find(find(entries, "Bubble Size").children, "Medium").action();
    EXPECT_EQ(calls, (std::vector<std::string>{"mic a", "mic none", "camera cam1", "system audio off", "reset framing", "voice isolation",
                                               "settings", "size medium"}));
    // Microphones and cameras are choices in one flat list, so the group tells to which of the two
    // a choice belongs; None counts as a microphone choice.
    EXPECT_EQ(find(entries, "Webcam").group, G::camera);
    EXPECT_EQ(find(entries, "None").group, G::microphone);
}
