// test-resources: x11-desktop pulse-sink
// The settings window made through the window registry on the test display, driven with xdotool
// and read back with xwininfo and screenshots: tabs that fit the window to their pane, the
// Recording pane's shortcut recorder, the Audio pane on the test sound server's sources, the
// Camera pane's live miniature on the fake camera, "Clean up now" on dated sessions, the Export
// pane's folder row with the real folder dialog, and the application's menu bar on the window.

#include "app/Hotkeys.h"
#include "audio/DeviceList.h"
#include "audio/support/PulseServer.h"
#include "export/FolderLabel.h"
#include "library/CurrentRecordingsFolder.h"
#include "platform/desktop/ShortcutRecorder.h"
#include "session/SessionManifest.h"
#include "settings/AudioSettingsPane.h"
#include "settings/BubblePreview.h"
#include "settings/BubblePreviewGeometry.h"
#include "settings/CameraSettingsPane.h"
#include "settings/DeviceChoicePicker.h"
#include "settings/ExportFolderModel.h"
#include "settings/ExportSettingsPane.h"
#include "settings/RecordingSettingsPane.h"
#include "settings/SettingsCameraPreview.h"
#include "settings/SettingsPaneLayout.h"
#include "settings/SettingsTabs.h"
#include "settings/StorageSettingsModel.h"
#include "settings/StorageSettingsPane.h"
#include "support/EventLoop.h"
#include "support/FileDialogDriver.h"
#include "support/MissingService.h"
#include "support/Screenshots.h"
#include "support/WindowDriver.h"
#include "settings/support/SettingsWindowHarness.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"
#include "platform/desktop/support/XcbTree.h"

#include <QCheckBox>
#include <QDebug>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace norvale;
using namespace norvale::testing;
namespace fs = std::filesystem;
using PreviewKind = SettingsCameraPreview::State::Kind;

namespace {

// Fixture that gives each test its own harness, through which the tests reach the window, the
// settings, the fake camera and the shortcuts. Input goes in as real X clicks and keys, so a test
// pumps the event loop until the expected state appears and only then reads the window's frame or
// its pixels.
class SettingsWindowTest : public ::testing::Test {
protected:
    // The platform check comes before the harness is built, because the clicks, keys and window
    // frames used here exist only on an X server. The folder reset also precedes it, so the
    // harness doesn't start with a recordings folder left by an earlier test.
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
        resetCurrentRecordingsFolderForTesting();
        h = std::make_unique<SettingsWindowHarness>();
    }
    // The harness goes first, so nothing it does while being destroyed can leave a recordings
    // folder set after the reset.
    void TearDown() override {
        h.reset();
        resetCurrentRecordingsFolderForTesting();
    }

    // Gives the first row whose text matches exactly, or -1. The audio test uses the negative
    // result to see that a device's row has gone.
    int indexOf(QComboBox* picker, const QString& text) {
        for (int i = 0; i < picker->count(); ++i)
            if (picker->itemText(i) == text) return i;
        return -1;
    }

    // Held by pointer so that a test can destroy the harness midway and build another over the
    // same settings file, as a second launch would.
    std::unique_ptr<SettingsWindowHarness> h;
};

// The microphones of the test sound server by description: every source but sink monitors.
std::vector<QString> serverMicrophones() {
    // pactl prints one block for each source, with its Name line before its Description line. The
    // loop therefore remembers the latest name and can judge by it when the description arrives.
    const QString listing = test::pactl({QStringLiteral("list"), QStringLiteral("sources")});
    std::vector<QString> names;
    QString name;
    for (const QString& raw : listing.split(QLatin1Char('\n'))) {
        // The lines inside a block are indented, so they are trimmed before their labels are
        // compared.
        const QString line = raw.trimmed();
        // 6 is the length of "Name: ", and 13 below that of "Description: ", so mid() keeps just
        // the value.
        if (line.startsWith(QLatin1String("Name: "))) name = line.mid(6);
        // A monitor source is recognised by its name and not by its description, which is free
        // text.
        if (line.startsWith(QLatin1String("Description: ")) && !name.endsWith(QLatin1String(".monitor")))
            names.push_back(line.mid(13));
    }
    return names;
}

// Keeps the rows' order and includes the dividers, which read as empty strings. Comparing the
// result checks the grouping as well as the names.
std::vector<QString> pickerTexts(QComboBox* picker) {
    std::vector<QString> texts;
    for (int i = 0; i < picker->count(); ++i) texts.push_back(picker->itemText(i));
    return texts;
}

// The darkest grey level in a picture: text drawn greyed is lighter than text drawn enabled.
int darkest(const QImage& image) {
    // Starts at white, so an empty picture gives 255.
    int level = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) level = std::min(level, qGray(image.pixel(x, y)));
    return level;
}

// Tells the colour bars from a grey surround by the distance between the strongest and weakest
// channel. Any grey gives 0, while (200, 60, 60) gives 140 and counts as saturated.
bool saturated(QRgb c) {
    const int hi = std::max({qRed(c), qGreen(c), qBlue(c)}), lo = std::min({qRed(c), qGreen(c), qBlue(c)});
    return hi - lo > 90;
}

}  // namespace

TEST_F(SettingsWindowTest, TabsFitTheWindowToTheirPaneKeepingTheTopEdge) {
    h->show(SettingsPane::recording);
    SettingsWindowController& c = h->controller();
    // The reference for the loop below: each later frame must keep this x and y while its height
    // may change.
    const WindowFrame first = frameOf(h->window());
    EXPECT_EQ(first.width, SettingsPaneLayout::kWidth);
    std::set<int> heights;
    // Recording comes last because it is already selected: clicking it first would change nothing,
    // whereas here it also proves the way back to the first pane.
    for (SettingsPane pane : {SettingsPane::camera, SettingsPane::audio, SettingsPane::exportPane, SettingsPane::storage,
                              SettingsPane::recording}) {
        SCOPED_TRACE(std::string(identifier(pane)));
        click(c.tabs().tabButton(pane));
        ASSERT_TRUE(pumpUntil([&] { return c.tabs().selectedPane() == pane; }));
        // Selecting a tab and resizing the window are separate steps. A frame read straight after
        // the selection could still have the previous pane's height.
        ASSERT_TRUE(waitUntilFitted(c));
        const WindowFrame frame = frameOf(h->window());
        EXPECT_EQ(frame.y, first.y) << "top edge";
        EXPECT_EQ(frame.x, first.x);
        EXPECT_EQ(frame.height, c.tabs().fittedWindowSize().height());
        EXPECT_EQ(h->window()->windowTitle(), c.tabs().selectedLabel());
        heights.insert(frame.height);
    }
    // A window that never resized would give a single height here, so the set shows that the size
    // really follows the pane.
    EXPECT_GE(heights.size(), 3u) << "panes of different heights";

    // Leaving the Camera tab stops its preview and closes the camera.
    click(c.tabs().tabButton(SettingsPane::camera));
    ASSERT_TRUE(pumpUntil([&] { return c.tabs().selectedPane() == SettingsPane::camera; }));
    ASSERT_TRUE(waitUntilFitted(c));
    click(c.cameraPane()->showPreviewButton());
    // The preview has to be running with one open stream before the tab is left, or the checks for
    // closing below would pass without testing anything.
    ASSERT_TRUE(pumpUntil([&] { return c.cameraPreview().state().kind == PreviewKind::on; }));
    EXPECT_EQ(h->camera->counts().openStreams, 1);
    click(c.tabs().tabButton(SettingsPane::audio));
    ASSERT_TRUE(pumpUntil([&] { return c.tabs().selectedPane() == SettingsPane::audio; }));
    // The state must read off as soon as the other tab is selected. The stream count is read only
    // after drain(), so that closing work still under way in the session isn't mistaken for a
    // camera left open.
    EXPECT_EQ(c.cameraPreview().state().kind, PreviewKind::off);
    h->preview->session().drain();
    EXPECT_EQ(h->camera->counts().openStreams, 0);
    ASSERT_TRUE(waitUntilFitted(c));

    // Moved by the user, closed and opened again: the same tab at the same place.
    const WindowFrame moved = moveWindow(h->window(), 300, 200);
    h->close();
    EXPECT_FALSE(h->windows->isSettingsOpen());
    // Called without a pane, so the window has to come back on the tab it was closed with. The
    // controller reference taken at the start is used again below, which requires the controller
    // to outlive the closing of its window.
    h->show();
    EXPECT_EQ(c.tabs().selectedPane(), SettingsPane::audio);
    const WindowFrame reopened = frameOf(h->window());
    EXPECT_EQ(reopened.x, moved.x);
    EXPECT_EQ(reopened.y, moved.y);
}

TEST_F(SettingsWindowTest, EveryPaneShowsEveryTabsSymbol) {
    h->show(SettingsPane::recording);
    SettingsWindowController& c = h->controller();
    const SettingsPane panes[] = {SettingsPane::recording, SettingsPane::camera, SettingsPane::audio, SettingsPane::exportPane,
                                  SettingsPane::storage};
    for (SettingsPane pane : panes) {
        SCOPED_TRACE(std::string(identifier(pane)));
        click(c.tabs().tabButton(pane));
        ASSERT_TRUE(pumpUntil([&] { return c.tabs().selectedPane() == pane; }));
        ASSERT_TRUE(waitUntilFitted(c));
        // Each of the five panes checks all five tabs, 25 symbols in total, so a symbol that
        // disappears only while another tab is selected is caught too.
        for (SettingsPane tab : panes) {
            QToolButton* button = c.tabs().tabButton(tab);
            QRect icon(QPoint(0, 0), button->iconSize());
            // A tab shows its symbol above its label.
            icon.moveCenter(QPoint(button->width() / 2, 0));
            // Symbol and label are taken as one block centred in the button's height. With a
            // button 60 high, a symbol of 24 and a text line of 16, the symbol starts at (60 - 24
            // - 16) / 2 = 10. The lower limit of 0 keeps the rectangle inside a button too small
            // for both.
            icon.moveTop(std::max(0, (button->height() - button->iconSize().height() - button->fontMetrics().height()) / 2));
            // Painting can lag behind the fitted size, so the screen is grabbed again until the
            // symbol appears. EXPECT lets the loop go on and report every tab that fails.
            EXPECT_TRUE(pumpUntil([&] { return looksDrawn(grabScreenRect(globalRect(button, icon))); }))
                << "the " << identifier(tab) << " tab's symbol";
        }
        // The identifier is copied by pointer and length, so the file name doesn't rely on a
        // terminating null.
        keepScreenshot(grabScreenRect(globalRect(h->window(), h->window()->rect())),
                       QStringLiteral("settings-") + QString::fromLatin1(identifier(pane).data(), int(identifier(pane).size())));
    }
}

TEST_F(SettingsWindowTest, AWindowWithASavedPlaceOpensThereAndOneWithoutIsCentred) {
    QTemporaryDir config;
    const fs::path file = fs::path(config.path().toStdString()) / "settings.json";
    // Replaces the harness from SetUp with one over a file that doesn't exist yet, so there is no
    // saved place to restore.
    h = std::make_unique<SettingsWindowHarness>(file);
    h->show(SettingsPane::storage);
    const WindowFrame centred = frameOf(h->window());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Compares the horizontal middles with 16 pixels of tolerance. The vertical position isn't
    // checked.
    EXPECT_NEAR(centred.x + centred.width / 2, screen.center().x(), 16);
    const WindowFrame moved = moveWindow(h->window(), 120, 90);
    // The place has to be stored by the time the window is closed and its harness destroyed, since
    // the second harness has only the file to learn it from.
    h->close();

    // The next launch reads the same settings file.
    h.reset();
    // The old harness is reset before this line on purpose. A plain assignment would build the new
    // one first, and it would read the file while the old one was still alive.
    h = std::make_unique<SettingsWindowHarness>(file);
    h->show(SettingsPane::storage);
    EXPECT_FALSE(h->controller().needsCentering());
    const WindowFrame restored = frameOf(h->window());
    EXPECT_EQ(restored.x, moved.x);
    EXPECT_EQ(restored.y, moved.y);
}

TEST_F(SettingsWindowTest, RecordingPaneRecordsAShortcutThatThenFires) {
    int toggles = 0, pauses = 0;
    // The callbacks count into locals by reference, so a press that reaches the application
    // through its global shortcut shows up as a number.
    installHotkeys(*h->shortcuts, [&] { ++toggles; }, [&] { ++pauses; });
    h->show(SettingsPane::recording);
    RecordingSettingsPane* pane = h->controller().recordingPane();
    EXPECT_FALSE(pane->isLauncherRowShown());
    // xdotool's keys go to the window with the focus, so the settings window must be active before
    // the recorder can receive any.
    activate(h->window());

    click(pane->recordingShortcut());
    // The keys may only be sent once the recorder is listening. Sent earlier, they would be
    // ordinary key presses.
    ASSERT_TRUE(pumpUntil([&] { return pane->recordingShortcut()->isRecording(); }));
    pressKeys("ctrl+alt+s");
    ASSERT_TRUE(pumpUntil([&] { return !pane->recordingShortcut()->isRecording(); }));
    // The combination stores the key in lower case, while the button below shows it as "S".
    const platform::KeyCombination expected{'s', platform::KeyModifier::control | platform::KeyModifier::alt};
    EXPECT_EQ(h->shortcuts->shortcut(kToggleRecordingShortcut), expected);
    EXPECT_EQ(pane->recordingShortcut()->text(), QStringLiteral("Ctrl+Alt+S"));
    EXPECT_EQ(toggles, 0) << "typed into the recorder, not taken by our grab";
    // Stored, so a new facility over the same defaults reads it.
    platform::UserDefaults reread(h->settingsFile);
    EXPECT_TRUE(reread.contains("globalShortcut.toggleRecording"));

    // The same keys as before, now with the recorder idle: this time they must reach the callback.
    pressKeys("ctrl+alt+s");
    ASSERT_TRUE(pumpUntil([&] { return toggles == 1; }));
    pressKeys("ctrl+alt+r");
    // The pause shortcut's press arrives after every earlier key was handled.
    pressKeys("ctrl+alt+p");
    // That nothing fired can't be waited for. The pause press therefore serves as a marker: once
    // it has been counted, the replaced combination sent before it would have been counted as
    // well.
    ASSERT_TRUE(pumpUntil([&] { return pauses == 1; }));
    EXPECT_EQ(toggles, 1) << "the old combination fires nothing";

    // Escape cancels, Backspace clears and the cleared shortcut stays cleared.
    click(pane->pauseShortcut());
    ASSERT_TRUE(pumpUntil([&] { return pane->pauseShortcut()->isRecording(); }));
    pressKeys("Escape");
    ASSERT_TRUE(pumpUntil([&] { return !pane->pauseShortcut()->isRecording(); }));
    // Escape must leave the earlier combination in place, which is what sets it apart from
    // Backspace below.
    EXPECT_TRUE(h->shortcuts->shortcut(kTogglePauseShortcut).has_value());
    click(pane->pauseShortcut());
    ASSERT_TRUE(pumpUntil([&] { return pane->pauseShortcut()->isRecording(); }));
    pressKeys("BackSpace");
    ASSERT_TRUE(pumpUntil([&] { return !h->shortcuts->shortcut(kTogglePauseShortcut).has_value(); }));
    // A second facility over the same defaults declares the hotkeys again, as a new launch would.
    // It must find the shortcut cleared, so "cleared" has to be stored as something other than
    // "never set", or the declaration would bring the standard combination back.
    platform::GlobalShortcuts again(*h->defaults);
    declareHotkeys(again);
    EXPECT_FALSE(again.shortcut(kTogglePauseShortcut).has_value());

    // Entries are chosen by position: row 1 of the frame rates is 30, and row 0 of the countdowns
    // is 0 seconds.
    ASSERT_TRUE(chooseEntry(pane->frameRatePicker(), 1));
    EXPECT_EQ(h->settings->captureFrameRate(), 30);
    ASSERT_TRUE(chooseEntry(pane->countdownPicker(), 0));
    EXPECT_EQ(h->settings->countdownSeconds(), 0);
}

TEST_F(SettingsWindowTest, AudioPaneListsTheSoundServersMicrophones) {
    // The test loads a module into the server, so it needs both the variable naming one and a
    // server that answers.
    if (!std::getenv("PULSE_SERVER") || !test::serverReachable()) NORVALE_MISSING_SERVICE() << "no sound server";
    // Set before the window is shown, for the "50%" and the greyed slider checked near the end.
    h->settings->setVoiceIsolationStrength(0.5);
    h->show(SettingsPane::audio);
    SettingsWindowController& c = h->controller();
    AudioSettingsPane* pane = c.audioPane();
    DeviceChoicePicker* picker = pane->microphonePicker();
    // The device list arrives asynchronously, and before that the picker doesn't have the server's
    // sources yet.
    ASSERT_TRUE(pumpUntil([&] { return c.devices().isLoaded(); }));

    std::vector<QString> expected{QStringLiteral("System default")};
    for (const QString& name : serverMicrophones()) expected.push_back(name);
    expected.push_back(QString());   // the divider
    expected.push_back(QStringLiteral("None"));
    EXPECT_EQ(pickerTexts(picker), expected);

    // Adds a microphone while the pane is open, to show that the list follows the server without
    // being reopened. The description has no spaces, so it needs no quoting inside the module's
    // argument.
    auto second = std::make_unique<test::ScopedModule>(
        QStringLiteral("module-sine-source"),
        QStringList{QStringLiteral("source_name=settings_sine"), QStringLiteral("frequency=660"),
                    QStringLiteral("source_properties=device.description=SettingsSine")});
    ASSERT_TRUE(second->isLoaded());
    // Exactly one more row is expected, for the new source.
    ASSERT_TRUE(pumpUntil([&] { return picker->count() == int(expected.size()) + 1; }));
    const int added = indexOf(picker, QStringLiteral("SettingsSine"));
    // Row 0 is "System default" and -1 means not found, so a real source has to be above 0.
    ASSERT_GT(added, 0);
    ASSERT_TRUE(chooseEntry(picker, added));
    // The setting holds the source's name and not the description shown in the picker.
    EXPECT_EQ(h->settings->microphoneDeviceID(), std::string("settings_sine"));
    EXPECT_TRUE(h->settings->microphoneEnabled());

    second->unload();
    ASSERT_TRUE(pumpUntil([&] { return indexOf(picker, QStringLiteral("SettingsSine")) < 0; }));
    EXPECT_EQ(picker->currentText(), QStringLiteral("Disconnected microphone"));
    // With one server microphone the expected list has 4 rows: default, microphone, divider, None.
    // The disconnected row then takes index 4 - 2 = 2, where the divider was.
    EXPECT_EQ(picker->currentIndex(), int(expected.size()) - 2) << "after the listed sources, before the divider";

    // "None" only switches the microphone off. The chosen device stays stored, so it isn't lost by
    // turning the sound off.
    ASSERT_TRUE(chooseEntry(picker, picker->count() - 1));
    EXPECT_FALSE(h->settings->microphoneEnabled());
    EXPECT_EQ(h->settings->microphoneDeviceID(), std::string("settings_sine"));

    // Strength reads as a whole percentage; switching isolation off greys Strength and Model.
    EXPECT_EQ(pane->strengthText()->text(), QStringLiteral("50%"));
    QWidget* strengthRow = pane->strengthSlider()->parentWidget();
    // Both levels are measured while isolation is on, since greying can only be judged against the
    // same widgets drawn enabled.
    const int enabledInk = darkest(grabWidget(pane->strengthLabel()));
    const int enabledModel = darkest(grabWidget(pane->modelPicker()));
    clickToggle(pane->isolationToggle());
    ASSERT_TRUE(pumpUntil([&] { return !h->settings->voiceIsolationEnabled(); }));
    EXPECT_FALSE(strengthRow->isEnabled());
    EXPECT_FALSE(pane->modelPicker()->isEnabled());
    // Greyed text is lighter, so its darkest level must rise.
    EXPECT_GT(darkest(grabWidget(pane->strengthLabel())), enabledInk);
    EXPECT_GT(darkest(grabWidget(pane->modelPicker())), enabledModel);
    EXPECT_DOUBLE_EQ(h->settings->voiceIsolationStrength(), 0.5) << "kept while greyed";
}

TEST_F(SettingsWindowTest, CameraPaneShowsTheFakeCameraInTheMiniature) {
    // An ID that the fake camera doesn't have makes the picker show its "Disconnected camera" row.
    h->settings->setCameraDeviceID(std::string("gone-camera"));
    BubbleStyle style = h->settings->bubbleStyle();
    // The largest bubble gives the most pixels to sample. Without a shadow its edge can be
    // measured, and without mirroring the first check sees the bars in camera order.
    style.size = BubbleStyle::kMaxSize;
    style.mirror = false;
    style.shadow.enabled = false;
    h->settings->setBubbleStyle(style);
    h->show(SettingsPane::camera);
    SettingsWindowController& c = h->controller();
    CameraSettingsPane* pane = c.cameraPane();
    DeviceChoicePicker* picker = pane->cameraPicker();
    ASSERT_TRUE(pumpUntil([&] { return c.devices().isLoaded(); }));

    EXPECT_EQ(pickerTexts(picker), (std::vector<QString>{"Automatic", SettingsWindowHarness::kCameraName,
                                                         "Disconnected camera", "", "None"}));
    EXPECT_EQ(picker->currentText(), QStringLiteral("Disconnected camera"));
    ASSERT_TRUE(chooseEntry(picker, 1));
    EXPECT_EQ(h->settings->cameraDeviceID(), std::string(SettingsWindowHarness::kCameraID));

    BubblePreview* bubble = pane->bubblePreview();
    // The miniature is 256 by 144 and centred in its widget. Subtracting the margins gives
    // coordinates within the miniature, whatever the widget's size.
    const QRectF square = bubble->bubbleRect().translated(-QPointF((bubble->width() - 256) / 2.0, (bubble->height() - 144) / 2.0));
    // 64.8 is 0.45 of the height 144. Half of it, 32.4, plus a margin of 5.76 gives the centre's x
    // of 38.16, and 144 - 38.16 = 105.84 gives its y: the bubble sits in the bottom left corner
    // with equal margins.
    EXPECT_NEAR(square.width(), 64.8, 1e-9);
    EXPECT_NEAR(square.center().x(), 38.16, 1e-9);
    EXPECT_NEAR(square.center().y(), 105.84, 1e-9);

    click(pane->showPreviewButton());
    ASSERT_TRUE(pumpUntil([&] { return c.cameraPreview().state().kind == PreviewKind::on; }));
    const QSizeF cameraSize = c.cameraPreview().state().cameraSize;

    // Each sample inside the bubble shows the bar that the pure transform puts there.
    auto checkBars = [&](const char* what) {
        SCOPED_TRACE(what);
        // Read at each call, so the second call expects mirrored bars without being told.
        const BubbleStyle shown = h->settings->bubbleStyle();
        const QRect area = bubble->bubbleRect().toAlignedRect();
        bool matched = false;
        // The picture on screen can lag behind the settings, so a mismatch only leads to a new
        // shot, up to 50 times.
        for (int attempt = 0; attempt < 50 && !matched; ++attempt) {
            const QImage shot = grabWidget(bubble, area);
            const QTransform toBubble = previewPictureTransform(shown, cameraSize, bubble->bubbleRect().width());
            // The transform leads from the camera picture to the bubble. The check goes the other
            // way, from a pixel on screen to the place in the picture that it shows.
            const QTransform toPicture = toBubble.inverted();
            int checked = 0, wrong = 0;
            // Samples keep 10 pixels from the border. For an area 66 pixels square that leaves 16
            // columns and 8 rows, at most 128 samples.
            for (int y = 10; y < area.height() - 10; y += 6) {
                for (int x = 10; x < area.width() - 10; x += 3) {
                    // The area has whole-pixel edges but the bubble doesn't, so its exact corner
                    // is subtracted. The half pixel moves the sample to the pixel's centre.
                    const QPointF inBubble = QPointF(area.topLeft() + QPoint(x, y)) - bubble->bubbleRect().topLeft() + QPointF(0.5, 0.5);
                    const QPointF source = toPicture.map(inBubble);
                    const double barWidth = cameraSize.width() / 8;
                    const double offset = std::fmod(source.x(), barWidth);
                    // Scaling blends neighbouring bars where they meet. In a picture 640 wide each
                    // bar has 80 pixels, and only offsets 16 to 64 are compared.
                    if (offset < 16 || offset > barWidth - 16) continue;   // near a boundary
                    // The clamp keeps a sample on the picture's right edge in the last bar, as x /
                    // barWidth would be 8 there.
                    const Rgb bar = kColourBars[size_t(std::clamp(int(source.x() / barWidth), 0, 7))];
                    ++checked;
                    if (!near(shot.pixel(x, y), qRgb(bar.r, bar.g, bar.b), 48)) ++wrong;
                }
            }
            // More than 40 samples must have been compared. Otherwise a transform that put nearly
            // all of them near boundaries would pass without proof.
            matched = checked > 40 && wrong == 0;
        }
        EXPECT_TRUE(matched);
    };
    checkBars("as the camera sees it");
    clickToggle(pane->mirrorToggle());
    ASSERT_TRUE(pumpUntil([&] { return h->settings->bubbleStyle().mirror; }));
    checkBars("mirrored");

    // The bubble's extent on screen: 64.8 wide, centred at (38.16, 105.84) of the miniature.
    const QImage shot = grabWidget(bubble);
    const QPointF origin((bubble->width() - 256) / 2.0, (bubble->height() - 144) / 2.0);
    const int row = int(origin.y() + 105.84), column = int(origin.x() + 38.16) + 6;   // off the boundary between two bars
    int left = -1, right = -1, top = -1, bottom = -1;
    // Takes the first and last saturated pixel of the row, so a white or grey bar between them
    // doesn't end the bubble early. The column below is measured in the same way.
    for (int x = 0; x < shot.width(); ++x)
        if (saturated(shot.pixel(x, row))) { if (left < 0) left = x; right = x; }
    for (int y = 0; y < shot.height(); ++y)
        if (saturated(shot.pixel(column, y))) { if (top < 0) top = y; bottom = y; }
    // Both ends are inclusive, hence the + 1. Pixels 6 to 69 are 64 wide with their middle at (6 +
    // 69 + 1) / 2 = 38.
    EXPECT_NEAR(right - left + 1, 64.8, 1.5);
    EXPECT_NEAR((left + right + 1) / 2.0 - origin.x(), 38.16, 1);
    EXPECT_NEAR((top + bottom + 1) / 2.0 - origin.y(), 105.84, 1);

    // "None" while it runs stops it and closes the camera.
    ASSERT_TRUE(chooseEntry(picker, picker->count() - 1));
    EXPECT_FALSE(h->settings->cameraEnabled());
    EXPECT_EQ(c.cameraPreview().state().kind, PreviewKind::off);
    h->preview->session().drain();
    EXPECT_EQ(h->camera->counts().openStreams, 0);
    EXPECT_FALSE(pane->showPreviewButton()->isEnabled());
}

TEST_F(SettingsWindowTest, CleanUpNowDeletesTheExpiredRecordingsAfterAsking) {
    const fs::path chosen = h->home() / "Videos";
    fs::create_directories(chosen);
    // The recordings go into a folder that use() places inside the chosen one, not into the chosen
    // one itself.
    ASSERT_TRUE(h->recordingsFolder->use(chosen));
    const fs::path recordings = chosen / "Norvale";
    const fs::path sessions = recordings / "Sessions";
    fs::create_directories(sessions);
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // Writes a session that is just a folder with its manifest. Its age comes from createdAt,
    // counted back in days of 24 hours, and not from the folder's own file times.
    auto add = [&](const std::string& name, int daysOld, SessionManifest::Status status) {
        const SessionFolder folder{sessions / name};
        fs::create_directories(folder.url);
        SessionManifest manifest;
        manifest.createdAt = now - std::chrono::hours(24 * daysOld);
        manifest.status = status;
        EXPECT_TRUE(manifest.write(folder));
        return folder;
    };
    using Status = SessionManifest::Status;
    // Only the first two can go at 30 days. The next is as old but open in an editor, the fourth
    // is recovered, and the last is just 3 days old.
    const SessionFolder oldA = add("old a", 40, Status::finalised);
    const SessionFolder oldB = add("old b", 45, Status::exported);
    const SessionFolder open = add("old open", 50, Status::edited);
    const SessionFolder recovered = add("old recovered", 60, Status::recovered);
    const SessionFolder fresh = add("fresh", 3, Status::finalised);
    h->windows->openEditor(open);

    h->show(SettingsPane::storage);
    SettingsWindowController& c = h->controller();
    StorageSettingsPane* pane = c.storagePane();
    EXPECT_EQ(c.storage().sessionsDirectory(), sessions);
    EXPECT_TRUE(pane->showButton()->isEnabled());
    // No retention has been chosen yet, so nothing can expire and the button has to be off.
    EXPECT_FALSE(pane->cleanUpButton()->isEnabled()) << "retention never";

    // The entry is found by its number of days, so the test doesn't depend on the row's label or
    // position.
    ASSERT_TRUE(chooseEntry(pane->retentionPicker(), pane->retentionPicker()->findData(qlonglong(30))));
    EXPECT_EQ(h->settings->sessionRetentionDays(), 30);
    click(pane->cleanUpButton());
    // Counting comes before asking, so the dialog doesn't exist straight after the click, and the
    // null check has to come first.
    ASSERT_TRUE(pumpUntil([&] { return pane->confirmation() && pane->confirmation()->isVisible(); }));
    QMessageBox* dialog = pane->confirmation();
    EXPECT_EQ(dialog->text(), QStringLiteral("Delete 2 recordings older than 30 days?"));
    EXPECT_EQ(dialog->informativeText(), QStringLiteral("This can’t be undone. Exported videos aren’t affected."));
    // The click goes to a place on the screen, so the dialog must have its final position first.
    ASSERT_TRUE(waitUntilPlaced(dialog));
    click(dialog->findChild<QPushButton*>(QStringLiteral("delete")));
    ASSERT_TRUE(pumpUntil([&] { return c.storage().cleanup().kind == StorageSettingsModel::Cleanup::Kind::finished; }));
    EXPECT_EQ(pane->statusText()->text(), QStringLiteral("Deleted 2 recordings."));
    EXPECT_FALSE(fs::exists(oldA.url));
    EXPECT_FALSE(fs::exists(oldB.url));
    EXPECT_TRUE(fs::exists(open.url));
    EXPECT_TRUE(fs::exists(recovered.url));
    EXPECT_TRUE(fs::exists(fresh.url));

    // Closing and opening the window again drops the finished text.
    h->close();
    h->show();
    EXPECT_EQ(pane->statusText()->text(), QString());
}

TEST_F(SettingsWindowTest, ARecordingsFolderWithoutSessionsIsLeftAsItWas) {
    const fs::path chosen = h->home() / "Videos";
    fs::create_directories(chosen);
    ASSERT_TRUE(h->recordingsFolder->use(chosen));
    const fs::path recordings = chosen / "Norvale";
    ASSERT_TRUE(fs::is_directory(recordings));
    // Choosing the folder must not create "Sessions", or the rest of the test would have nothing
    // to show.
    ASSERT_FALSE(fs::exists(recordings / "Sessions"));
    h->settings->setSessionRetentionDays(7);
    h->show(SettingsPane::storage);
    SettingsWindowController& c = h->controller();
    EXPECT_FALSE(c.storage().sessionsDirectory().has_value());
    EXPECT_FALSE(c.storagePane()->showButton()->isEnabled());
    // The button works even without a sessions directory, because a retention is set. With nothing
    // to delete, the model goes straight to its finished text and no dialog needs an answer.
    click(c.storagePane()->cleanUpButton());
    ASSERT_TRUE(pumpUntil([&] { return c.storage().cleanup().kind == StorageSettingsModel::Cleanup::Kind::finished; }));
    EXPECT_EQ(c.storagePane()->statusText()->text(), QStringLiteral("No recordings are older than 7 days."));
    EXPECT_FALSE(fs::exists(recordings / "Sessions"));
    EXPECT_TRUE(fs::is_empty(recordings));
}

TEST_F(SettingsWindowTest, ExportPaneEstimatesTheSizeOfTheChosenFormat) {
    // The estimate is formatted for the default locale. It is set before the pane is shown, so
    // "61.2" has a decimal point on any machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    h->show(SettingsPane::exportPane);
    ExportSettingsPane* pane = h->controller().exportPane();
    EXPECT_EQ(pane->estimateText()->text(), QStringLiteral("About 61.2 MB per minute"));
    EXPECT_EQ(pane->formatText()->text(), QStringLiteral("Most compatible"));
    ASSERT_TRUE(chooseEntry(pane->formatPicker(), 1));
    EXPECT_EQ(h->settings->exportCodec(), ExportCodec::hevc);
    EXPECT_EQ(pane->estimateText()->text(), QStringLiteral("About 38.7 MB per minute"));
    EXPECT_EQ(pane->formatText()->text(), QStringLiteral("Smaller file"));

    clickToggle(pane->normaliseToggle());
    ASSERT_TRUE(pumpUntil([&] { return !h->settings->normalisesLoudness(); }));
    EXPECT_FALSE(pane->targetPicker()->isEnabled());
    // Switching normalisation off only disables the picker: the target stays stored for when it is
    // switched on again.
    EXPECT_DOUBLE_EQ(h->settings->loudnessTarget(), -16.0) << "kept while off";
}

TEST_F(SettingsWindowTest, ExportPaneChoosesTheFolderWithTheDialog) {
    const fs::path videos = h->home() / "Videos";
    fs::create_directories(videos);
    ASSERT_TRUE(h->recordingsFolder->use(videos));
    const fs::path recordings = videos / "Norvale";
    fs::create_directories(recordings / "Sessions");
    const fs::path elsewhere = h->home() / "Elsewhere";
    fs::create_directories(elsewhere);

    h->show(SettingsPane::exportPane);
    SettingsWindowController& c = h->controller();
    ExportSettingsPane* pane = c.exportPane();
    QWidget* window = h->window();
    // Compares the label's path with an expected folder, where nullopt stands for a label without
    // a path, as after the folder has been deleted.
    const auto shows = [&](std::optional<fs::path> folder) {
        return pane->folderLabel()->path() == (folder ? std::optional<QString>(QString::fromStdString(folder->string())) : std::nullopt);
    };
    EXPECT_TRUE(shows(recordings));
    EXPECT_FALSE(pane->isUseDefaultShown());
    EXPECT_FALSE(pane->isChoiceErrorShown());
    // Taken before any refusal, to compare the height with later.
    const WindowFrame plain = frameOf(window);

    // "Choose…" opens the folder dialog on the settings window; a path typed there and Return.
    const auto chooseTyped = [&](const fs::path& folder) {
        click(pane->chooseButton());
        // The dialog must be open and active before typing, since xdotool sends its keys to
        // whichever window has the focus.
        QFileDialog* dialog = activeFileDialog();
        if (!dialog) return false;
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->parentWidget(), window);
        EXPECT_EQ(folderChoiceMessage(*dialog), QStringLiteral("Choose where to save exported videos."));
        if (!xdotool({"type", "--delay", "10", QString::fromStdString(folder.string())})) return false;
        if (!xdotool({"key", "Return"})) return false;
        // The next step clicks the settings window, which the modal dialog would block, so the
        // helper returns only once the dialog has gone.
        return pumpUntil([] { return visibleFileDialog() == nullptr; });
    };

    // A folder inside the recordings folder has to be refused, as clean-up could delete exports
    // saved there.
    ASSERT_TRUE(chooseTyped(recordings / "Sessions"));
    ASSERT_TRUE(pumpUntil([&] { return pane->isChoiceErrorShown(); }));
    EXPECT_EQ(pane->choiceErrorTitle()->text(), QStringLiteral("Exports can’t be saved in the recordings folder."));
    EXPECT_EQ(pane->choiceErrorDetail()->text(),
              QStringLiteral("Clean-up deletes recordings there, and anything saved with them. Choose another folder."));
    EXPECT_TRUE(shows(recordings)) << "the folder stays";
    EXPECT_FALSE(h->settings->exportFolderBookmark());
    // The refusal row makes the pane taller: the window grows downwards.
    ASSERT_TRUE(waitUntilFitted(c));
    const WindowFrame refused = frameOf(window);
    EXPECT_GT(refused.height, plain.height);
    EXPECT_EQ(refused.y, plain.y);

    ASSERT_TRUE(chooseTyped(elsewhere));
    // A valid choice also removes the earlier refusal.
    ASSERT_TRUE(pumpUntil([&] { return !pane->isChoiceErrorShown(); }));
    EXPECT_TRUE(shows(elsewhere));
    EXPECT_EQ(pane->folderLabel()->title(), QStringLiteral("Elsewhere"));
    EXPECT_TRUE(pane->isUseDefaultShown());
    EXPECT_TRUE(h->settings->exportFolderBookmark());

    // The folder deleted in the file manager while another window is active: the row says so
    // when the settings window is active again.
    QWidget other;
    other.setGeometry(40, 40, 200, 120);
    other.show();
    ASSERT_TRUE(waitUntilPlaced(&other));
    activate(&other);
    // The row is checked when the window becomes active. It must really have lost activation
    // first, or activating it below would change nothing.
    ASSERT_TRUE(pumpUntil([&] { return !window->isActiveWindow(); }));
    // Removes only an empty directory, which this one still is, as nothing was exported.
    fs::remove(elsewhere);
    activate(window);
    ASSERT_TRUE(pumpUntil([&] { return shows(std::nullopt); }));
    EXPECT_EQ(pane->folderLabel()->shownTitle(), QStringLiteral("Folder not found"));
    // The stored choice survives the loss of its folder, so the way back to the standard folder
    // must still be offered.
    EXPECT_TRUE(pane->isUseDefaultShown());

    click(pane->useDefaultButton());
    ASSERT_TRUE(pumpUntil([&] { return shows(recordings); }));
    EXPECT_FALSE(pane->isUseDefaultShown());
    EXPECT_FALSE(h->settings->exportFolderBookmark());

    // A new recordings folder from the Storage pane is the new standard export folder.
    const fs::path movies = h->home() / "Movies";
    fs::create_directories(movies);
    // The Storage pane takes its folder from the harness's scripted chooser, so the answer is
    // queued before the click that asks for it.
    h->chooser.answers.push_back(movies);
    c.tabs().select(SettingsPane::storage);
    ASSERT_TRUE(waitUntilFitted(c));
    click(c.storagePane()->chooseButton());
    ASSERT_TRUE(pumpUntil([&] { return c.exportFolder().url() == movies / "Norvale"; }));
    EXPECT_TRUE(shows(movies / "Norvale"));
}

TEST_F(SettingsWindowTest, TheApplicationsMenuBarSitsAboveTheTabs) {
    h->show(SettingsPane::recording);
    SettingsWindowController& c = h->controller();
    QWidget* window = h->window();
    auto* bar = window->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QStringList titles;
    for (QAction* menu : bar->actions()) titles << menu->text();
    EXPECT_EQ(titles, (QStringList{"Norvale", "File", "Edit", "View", "Window", "Help"}));
    // The bar is part of the fitted size: the tabs' toolbar starts below it.
    EXPECT_EQ(bar->mapTo(window, QPoint(0, 0)), QPoint(0, 0));
    EXPECT_GE(c.tabs().mapTo(window, QPoint(0, 0)).y(), bar->height());
    const WindowFrame before = frameOf(window);
    // The fitted size has to include the bar, or the pane would lose the bar's height at the
    // bottom.
    EXPECT_EQ(before.height, c.tabs().fittedWindowSize().height());

    // Clicked, a menu opens below the bar; its command reaches the application.
    const QRect fileTitle = bar->actionGeometry(bar->actions()[0]);
    clickAt(bar->mapToGlobal(fileTitle.center()));
    // Index 0 is the application's own menu, the one just clicked.
    QMenu* app = bar->actions()[0]->menu();
    ASSERT_TRUE(pumpUntil([&] { return app->isVisible(); }));
    // The one pixel allows for a menu that overlaps the bar's lower edge.
    EXPECT_GE(app->geometry().top(), bar->mapToGlobal(QPoint(0, bar->height())).y() - 1);
    pressKeys(QStringLiteral("Escape"));
    // An open menu takes the keyboard, so it has to be closed before the shortcuts below can reach
    // the window.
    ASSERT_TRUE(pumpUntil([&] { return !app->isVisible(); }));
    activate(window);
    pressKeys(QStringLiteral("ctrl+comma"));
    ASSERT_TRUE(pumpUntil([&] { return h->settingsCommands == 1; }));

    // Its window's own commands: Ctrl+W closes the settings window as its close button does.
    pressKeys(QStringLiteral("ctrl+w"));
    // Checks both sides: Qt's own flag and the X server's view of the window, which may follow a
    // little later.
    ASSERT_TRUE(pumpUntil([&] { return !window->isVisible() && !frameOf(window).viewable; }));
}
