// test-resources: x11-desktop pulse-sink
// The editor window on the test display, made through the window registry's factory with the
// application's menu bar over a real take from the shared maker, and driven with xdotool: the
// title and the first frame, Space, held Space, Right, Delete and j; Undo Cut from the Edit
// menu; the View menu's zoom items; the export sheet with its name note, estimate, Escape,
// Return (a real movie read by ffprobe), closing while exporting, and deletion after export;
// the frame export through the real save dialog; the failed page revealing its folder on a
// stand-in file manager; and the last edits written when the window closes.

#include "app/AppWindows.h"
#include "app/EditorWindowHost.h"
#include "app/MainMenu.h"
#include "editor/EditorModel.h"
#include "editor/PreviewArea.h"
#include "editor/SpeedControl.h"
#include "editor/TimelineWidget.h"
#include "editor_ui/EditorView.h"
#include "editor_ui/FrameFileChooser.h"
#include "editor_ui/TransportBar.h"
#include "export/ExportModel.h"
#include "export/ExportSheet.h"
#include "library/CurrentRecordingsFolder.h"
#include "library/RecordingSummary.h"
#include "library/RecordingTitles.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/Beeper.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/support/FakeFileManager.h"
#include "platform/support/CountingTrim.h"
#include "platform/system/support/PrivateBus.h"
#include "session/AppSettings.h"
#include "session/Formatters.h"
#include "support/EventLoop.h"
#include "support/FileDialogDriver.h"
#include "support/MissingService.h"
#include "support/Screenshots.h"
#include "export/support/ScriptedExportRunner.h"
#include "support/TakeMaker.h"
#include "support/WindowDriver.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include <QThreadPool>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <tuple>

using namespace norvale;
using namespace norvale::testing;
namespace fs = std::filesystem;
using Phase = ExportModel::Phase;

namespace {

// The program's own session bus, set before anything connects to one, so a stand-in file
// manager can serve on it.
PrivateBus& privateSessionBus() {
    // Both statics are built on the first call, in this order, so the address is read from a bus
    // that already had its chance to start. The lambda's result only makes the export happen once;
    // a bus that didn't start leaves the environment as it was.
    static PrivateBus bus;
    static const bool exported = [] {
        if (bus.isRunning()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8().constData(), 1);
        return true;
    }();
    (void)exported;
    return bus;
}
// Initialised before main runs, which is what puts the address in the environment ahead of the
// application object and any session bus connection Qt opens. Tests that need the bus check this
// flag instead of starting it themselves.
const bool kBusReady = privateSessionBus().isRunning();

// The space presses a window receives, and how many of them Qt reported as first presses. On a
// busy X connection Qt can take a repeat's release and press for a real pair (it looks for the
// press right behind the release), which then rightly toggles again.
class SpacePresses final : public QObject {
public:
    // The filter is installed on the application, where it sees the events of every object, so it
    // keeps the window to compare with. Without that comparison one key press offered to several
    // widgets in turn would be counted several times.
    explicit SpacePresses(QObject* window) : m_window(window) {}
    int presses = 0;
    int firstPresses = 0;
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == m_window && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Space) {
            ++presses;
            // Adds 1 for a press that isn't marked as auto-repeat and 0 for a repeat, so presses
            // minus firstPresses is the number of repeats Qt recognised.
            firstPresses += !static_cast<QKeyEvent*>(e)->isAutoRepeat();
        }
        // Returning false lets the event go on to its receiver; the filter counts and must not
        // swallow the Space whose effect is being tested.
        return false;
    }

private:
    QObject* m_window;
};

// Answers the frame export's question with a path of the test's choice.
class FixedFrameChooser final : public FrameFileChooser {
public:
    std::optional<fs::path> answer;
    int asked = 0;
    // Finishes without suspending, so no dialog appears and the answer is there at once. The count
    // lets a test tell "already answered" from "not asked yet"; an empty answer stands for a
    // cancelled question.
    QCoro::Task<std::optional<fs::path>> chooseFile(QWidget*, fs::path, QString) override {
        ++asked;
        co_return answer;
    }
};

void key(const QString& keys) { pressKeys(keys); }
// The pointer works in screen coordinates, so the widget's centre is mapped to global ones; the
// widget has to be on screen and uncovered for the click to reach it.
void click(QWidget* widget) { clickAt(widget->mapToGlobal(widget->rect().center())); }
QImage screenshot(const QRect& global) { return grabScreenRect(global); }

// Waits by pumping this process's events instead of blocking in QProcess, so the windows under
// test keep painting and answering while the tool runs. A program that can't be started gives an
// empty string, the same as one that printed nothing.
QString output(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted()) return {};
    pumpUntil([&] { return p.state() == QProcess::NotRunning; });
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A file that can't be opened reads as an empty string, not as an error, so callers that compare
// two readings also treat "absent both times" as unchanged.
std::string readFile(const fs::path& file) {
    std::ostringstream out;
    out << std::ifstream(file, std::ios::binary).rdbuf();
    return out.str();
}

// A missing file, a directory in its place and text that doesn't decode all give nullopt. Polling
// callers can therefore keep asking while the file isn't there yet, and an empty optional is never
// mistaken for a list without cuts.
std::optional<EditDecisionList> editsOnDisk(const SessionFolder& folder) {
    if (!fs::is_regular_file(folder.editsURL())) return std::nullopt;
    auto decoded = EditDecisionList::decode(readFile(folder.editsURL()));
    if (!decoded) return std::nullopt;
    return *decoded;
}

// Compares the whole title, so the ellipsis in "Export…" counts, and looks at the menu's own
// entries without descending into submenus. Null when nothing matches.
QAction* item(QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions())
        if (a->text() == title) return a;
    return nullptr;
}

class EditorWindowHostTest : public ::testing::Test {
protected:
    // Making a take is done once for the whole suite. Tests never open this one: they work on
    // copies, because they cut it, remove its files or have its folder deleted. The raw pointer is
    // owned by the suite and freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        TakeSpec spec;
        spec.frameCount = 150;   // five seconds: room to zoom in twice
        spec.camera = false;
        spec.systemAudio = false;
        s_take = makeTake(spec).release();
    }
    static void TearDownTestSuite() {
        delete s_take;
        s_take = nullptr;
    }

    // Builds the recordings folder, the menu bar commands and the window registry, in that order,
    // since the editors made later receive a raw pointer to the menus. One test calls this a
    // second time to get a fresh registry, after closing the old one.
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
        ASSERT_TRUE(s_take);
        root = fs::path(m_dir.path().toStdString()) / "Norvale";
        fs::create_directories(root / "Sessions");
        setCurrentRecordingsFolder(root);
        menus = std::make_unique<MainMenu>(MainMenu::Dependencies{&openRecent, &application, &shortcuts, nullptr, {}, {}});
        AppWindows::Factories factories;
        // The factory captures the fixture and reads its members when an editor is made, not when
        // SetUp runs. A test can therefore set script or frameChooser in its body, as long as it
        // does so before calling open.
        factories.makeEditor = [this](const SessionFolder& f) -> std::unique_ptr<ManagedEditorWindow> {
            EditorWindowServices s;
            s.settings = &settings;
            s.defaults = &defaults;
            s.beeper = &beeper;
            s.workspace = workspace.get();
            s.frameChooser = frameChooser;
            // Only a test that set a script gets the scripted exporter; otherwise the services
            // keep their default one. The lambda holds its own shared pointer, so the script
            // outlives any export still using it.
            if (script) s.exportServices.makeExporter = [script = script](const SessionMedia&, const EditDecisionList&, const ExportOptions&,
                                                                       const fs::path&) {
                return std::make_unique<test::ScriptedExportRunner>(script);
            };
            return std::make_unique<EditorWindowHost>(f, std::move(s), menus.get());
        };
        windows = std::make_unique<AppWindows>(settings, std::move(factories));
    }
    void TearDown() override {
        // The windows go first because they use the menus, settings, beeper and workspace through
        // raw pointers, and because closing them can still start work that the next step waits
        // for.
        windows.reset();
        // Picture and waveform work on the pool ends, and hands its last events to the GUI
        // thread, before the test goes: a consumer left waiting would hold its pictures.
        QThreadPool::globalInstance()->waitForDone();
        // The condition is never true, so this pumps for the full 100 milliseconds and delivers
        // the events the pool's threads posted just before they ended.
        pumpUntil([] { return false; }, std::chrono::milliseconds(100));
        resetCurrentRecordingsFolderForTesting();
    }

    // Each copy in a test needs its own name: a recursive copy onto existing files throws, which
    // is why a second take in the same test is called "B".
    SessionFolder copyOfTake(const std::string& name) {
        const SessionFolder f{root / "Sessions" / name};
        fs::copy(s_take->folder().url, f.url, fs::copy_options::recursive);
        return f;
    }

    // Opens the folder's editor through the registry and waits for it on screen, active.
    EditorWindowHost* open(const SessionFolder& f, bool ready = true) {
        // The registry makes the window and owns it; the returned host is borrowed and ends when
        // the editor closes. The cast holds because the factories in these tests only make
        // EditorWindowHost.
        windows->openEditor(f);
        auto* host = static_cast<EditorWindowHost*>(windows->editor(f));
        if (!host) return nullptr;
        QWidget* w = host->window();
        // With ready set, the wait ends only when the take has loaded. Without it any outcome
        // except loading will do, which is what a test with a damaged take needs: waiting for
        // ready there would run into the timeout.
        const bool shown = pumpUntil([&] {
            const auto kind = host->controller().model().phase().kind;
            return w->isVisible() && w->isActiveWindow() &&
                   (ready ? kind == EditorModel::Phase::Kind::ready : kind != EditorModel::Phase::Kind::loading);
        });
        EXPECT_TRUE(shown);
        // Keys from xdotool go to the window that has the focus, so the window is activated once
        // more and the command waits until that has happened. A failed wait above is recorded but
        // still returns the host.
        xdotool({"windowactivate", "--sync", QString::number(w->winId())});
        return host;
    }

    // Opens a menu of the window's bar with the pointer.
    QMenu* openMenu(EditorWindowHost* host, const QString& title) {
        // Finds the entry by its exact title and clicks its place in the bar, so the menu opens
        // the way a user opens it. Null means that there is no such entry or that its menu didn't
        // show within 30 seconds.
        auto* bar = static_cast<QMainWindow*>(host->window())->menuBar();
        QAction* entry = nullptr;
        for (QAction* a : bar->actions())
            if (a->text() == title) entry = a;
        if (!entry) return nullptr;
        clickAt(bar->mapToGlobal(bar->actionGeometry(entry).center()));
        if (!pumpUntil([&] { return entry->menu()->isVisible(); }, std::chrono::seconds(30))) return nullptr;
        return entry->menu();
    }
    // Waits until the menu is hidden. An open popup grabs the keyboard, and a shortcut sent too
    // early would go to it instead of the window.
    void closeMenu(QMenu* menu) {
        key("Escape");
        pumpUntil([&] { return !menu->isVisible(); });
    }

    // Lets a fixed time pass while events are handled. It is for checks that something does not
    // happen, where there is no condition to wait for; elsewhere pumpUntil with a condition ends
    // sooner and tolerates a slow machine.
    static void settle(std::chrono::milliseconds time) { pumpUntil([] { return false; }, time); }

    static inline MadeTake* s_take = nullptr;
    QTemporaryDir m_dir;
    fs::path root;
    // Declared ahead of settings and shortcuts because members are initialised in declaration
    // order and both are constructed from it.
    platform::UserDefaults defaults;
    AppSettings settings{defaults};
    platform::GlobalShortcuts shortcuts{defaults};
    platform::FakeBeeper beeper;
    std::unique_ptr<platform::Workspace> workspace = platform::makeSystemWorkspace();
    FrameFileChooser* frameChooser = nullptr;
    std::shared_ptr<test::ExportScript> script;
    QMenu openRecent{"Open Recent"};
    MenuCommands application;
    std::unique_ptr<MainMenu> menus;
    // Declared last, so it is destroyed before the menus and services its editors point to, even
    // when a test doesn't get as far as TearDown's explicit reset.
    std::unique_ptr<AppWindows> windows;
};

}  // namespace

TEST_F(EditorWindowHostTest, OpensWithTitleAndFrameThenPlaysStepsCutsAndUndoesFromTheMenu) {
    const SessionFolder folder = copyOfTake("A");
    EditorWindowHost* host = open(folder);
    ASSERT_TRUE(host);
    EditorWindowController& c = host->controller();
    EditorModel& model = c.model();
    auto* window = static_cast<QMainWindow*>(host->window());

    // The title as the window manager has it, and the window's parts on screen.
    const SessionManifest manifest = *SessionManifest::read(folder);
    // The expected title is put together from the take's own manifest and compared with what
    // xdotool reads from the X server, so a title set only inside Qt wouldn't pass.
    const QString title = defaultTitle(manifest.createdAt, RecordingDateFormat::current()) + " — " +
                          sourceDescription(manifest.source);
    EXPECT_EQ(output("xdotool", {"getwindowname", QString::number(window->winId())}), title);
    EXPECT_TRUE(window->menuBar()->isVisible());
    EXPECT_TRUE(c.toolbar()->isVisible());
    EXPECT_TRUE(c.view()->timeline()->isVisible());
    TransportBar* bar = c.view()->transportBar();
    EXPECT_EQ(bar->timeText(), "0:00.0");
    PreviewArea* preview = c.view()->previewArea();
    const QRect previewRect(preview->mapToGlobal(QPoint(0, 0)), preview->size());
    // One pixel in the middle of the preview is enough, as the take shows a single known colour
    // there. The tolerance of 40 allows for video compression and colour conversion, and the
    // minute allows for a slow first decode.
    EXPECT_TRUE(pumpUntil([&] { return near(screenshot(previewRect).pixelColor(previewRect.width() / 2, previewRect.height() / 2), kScreenColour, 40); },
                          std::chrono::seconds(60)))
        << "the preview never showed the take's first frame";
    const QRect timeRect(bar->timeLabel()->mapToGlobal(QPoint(0, 0)), bar->timeLabel()->size());
    EXPECT_GE(timeRect.width(), TransportBar::kTimeMinimumWidth);
    // Play stays in the middle of the bar.
    const int playCentre = bar->playButton()->mapTo(bar, bar->playButton()->rect().center()).x();
    // The tolerance is a sixth of the bar: with a bar 900 pixels wide the button's centre may lie
    // between 300 and 600.
    EXPECT_NEAR(playCentre, bar->width() / 2, bar->width() / 6);

    // Space plays (its sound reaches the sound server) and pauses.
    key("space");
    ASSERT_TRUE(pumpUntil([&] { return model.shuttle().rate == 1; }));
    // pactl lists one line for each stream playing into the sound server, so any output at all
    // shows that audio left the process. An unstarted pactl gives an empty string and so fails
    // here.
    EXPECT_TRUE(pumpUntil([] { return !output("pactl", {"list", "short", "sink-inputs"}).isEmpty(); }, std::chrono::seconds(30)))
        << "no sound reached the sound server while playing";
    key("space");
    ASSERT_TRUE(pumpUntil([&] { return model.shuttle().rate == 0; }));
    EXPECT_EQ(beeper.count(), 0);

    // A held Space toggles once, its repeats swallowed without a beep (from the start, so the
    // take doesn't end meanwhile).
    model.seek(platform::MediaTime::zero());
    SpacePresses spaces(window);
    qApp->installEventFilter(&spaces);
    xdotool({"keydown", "space"});
    settle(std::chrono::milliseconds(1000));
    xdotool({"keyup", "space"});
    settle(std::chrono::milliseconds(300));
    qApp->removeEventFilter(&spaces);
    // Guards the next check: if the key hadn't repeated while held, a rate of 1 would say nothing
    // about how repeats are handled.
    EXPECT_GT(spaces.presses, spaces.firstPresses) << "the key never repeated";
    // Playback began paused and each first press toggles it, so an odd count ends playing and an
    // even one paused: 1 gives rate 1, 2 gives rate 0. Repeats don't enter into the sum.
    EXPECT_EQ(model.shuttle().rate, spaces.firstPresses % 2 == 1 ? 1 : 0) << spaces.firstPresses << " first presses";
    EXPECT_EQ(beeper.count(), 0);
    // The parity above may leave it playing or paused, so it is brought to a stop here. A moving
    // playhead would spoil the frame step that follows.
    if (model.shuttle().rate != 0) key("space");
    ASSERT_TRUE(pumpUntil([&] { return model.shuttle().rate == 0; }));

    // Right steps one frame.
    model.seek(platform::MediaTime::fromSeconds(0.5, 600));
    // The seek has to be finished before the key is sent, or the step would start from the old
    // position.
    ASSERT_TRUE(pumpUntil([&] { return model.playhead() == platform::MediaTime::fromSeconds(0.5, 600); }));
    key("Right");
    ASSERT_TRUE(pumpUntil([&] { return model.playhead() > platform::MediaTime::fromSeconds(0.5, 600); }));
    // The step is one frame at the export frame rate from the settings. At 30 frames a second the
    // playhead lands on 0.5333 and at 60 on 0.5167; the time label reads 0:00.5 in both cases.
    EXPECT_NEAR(model.playhead().seconds(), 0.5 + 1.0 / double(settings.exportFrameRate()), 1e-3);
    EXPECT_TRUE(pumpUntil([&] { return bar->timeText() == "0:00.5"; }));

    // A drag along a lane selects; Delete cuts the selection, on disk after the save delay.
    TimelineWidget* timeline = c.view()->timeline();
    // Points for the pointer come from the timeline's own geometry: seconds to a column through
    // g.x, and a row ten pixels below the top of the thumbnails, which keeps the press inside that
    // lane.
    const TimelineGeometry g = timeline->timelineGeometry();
    const double laneY = timeline->timelineLayout().thumbnails().top() + 10;
    const auto lanePoint = [&](double seconds) {
        return timeline->mapToGlobal(QPoint(int(std::lround(g.x(seconds))), int(std::lround(laneY))));
    };
    xdotool({"mousemove", "--sync", QString::number(lanePoint(0.6).x()), QString::number(lanePoint(0.6).y())});
    xdotool({"mousedown", "1"});
    // Gives the press time to arrive before the pointer moves. The moves then come in steps of a
    // tenth of a second, so the timeline sees a drag and not one jump from start to end.
    settle(std::chrono::milliseconds(50));
    for (double t : {0.7, 0.8, 0.9, 1.0, 1.1}) {
        xdotool({"mousemove", "--sync", QString::number(lanePoint(t).x()), QString::number(lanePoint(t).y())});
        settle(std::chrono::milliseconds(20));
    }
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return model.clampedSelection().has_value(); }));
    // Columns are whole pixels, so the ends of the selection are only roughly the times aimed at;
    // a tenth of a second either way is accepted.
    EXPECT_NEAR(model.clampedSelection()->start.seconds(), 0.6, 0.1);
    EXPECT_NEAR(model.clampedSelection()->end().seconds(), 1.1, 0.1);
    key("Delete");
    // The model changes first and the file follows later, so the two are waited for separately; a
    // file that isn't there yet just keeps the second wait going.
    ASSERT_TRUE(pumpUntil([&] { return model.edits().cuts.size() == 1; }));
    ASSERT_TRUE(pumpUntil([&] {
        const auto onDisk = editsOnDisk(folder);
        return onDisk && onDisk->cuts.size() == 1;
    }, std::chrono::seconds(30)));

    // Edit › Undo Cut, clicked in the menu bar, restores the file.
    QMenu* edit = openMenu(host, "Edit");
    ASSERT_TRUE(edit);
    QAction* undo = item(edit, "Undo Cut");
    ASSERT_TRUE(undo);
    EXPECT_TRUE(undo->isEnabled());
    clickAt(edit->mapToGlobal(edit->actionGeometry(undo).center()));
    ASSERT_TRUE(pumpUntil([&] { return model.edits().cuts.empty(); }));
    // The file must exist and decode to a list without cuts. Its absence wouldn't count, so this
    // shows that the undo was saved too.
    EXPECT_TRUE(pumpUntil([&] {
        const auto onDisk = editsOnDisk(folder);
        return onDisk && onDisk->cuts.empty();
    }, std::chrono::seconds(30)));

    // j at the start of the take can't play backwards: a beep.
    model.seek(platform::MediaTime::zero());
    // The count is taken just before the key and must grow by exactly one, so earlier beeps don't
    // matter.
    const int beeps = beeper.count();
    key("j");
    EXPECT_TRUE(pumpUntil([&] { return beeper.count() == beeps + 1; }, std::chrono::seconds(10)));
}

TEST_F(EditorWindowHostTest, ZoomItemsFollowTheZoomAndExportIsOffWithEverythingCut) {
    const SessionFolder folder = copyOfTake("A");
    EditorWindowHost* host = open(folder);
    ASSERT_TRUE(host);
    EditorModel& model = host->controller().model();

    QMenu* view = openMenu(host, "View");
    ASSERT_TRUE(view);
    EXPECT_TRUE(item(view, "Zoom In")->isEnabled());
    // A freshly opened take fits the timeline, so there is nothing to zoom out of and both of
    // these items are off until the zoom has grown.
    EXPECT_FALSE(item(view, "Zoom Out")->isEnabled());
    EXPECT_FALSE(item(view, "Zoom to Fit")->isEnabled());
    closeMenu(view);
    key("ctrl+equal");
    // Ctrl with the equals key and Ctrl with plus are both shortcuts for zooming in, and each
    // press doubles the zoom: 2 after the first, 4 after the second.
    ASSERT_TRUE(pumpUntil([&] { return model.timelineViewport().zoom == 2; }));
    key("ctrl+plus");
    ASSERT_TRUE(pumpUntil([&] { return model.timelineViewport().zoom == 4; }));
    view = openMenu(host, "View");
    ASSERT_TRUE(view);
    EXPECT_TRUE(item(view, "Zoom Out")->isEnabled());
    EXPECT_TRUE(item(view, "Zoom to Fit")->isEnabled());
    closeMenu(view);

    // Nothing kept: no export from the menu, the toolbar or Ctrl+E, which beeps.
    EditDecisionList everything = model.edits();
    // A single cut from zero to the full duration covers the whole take, so nothing is left to
    // export. It is applied directly to the model, since only the resulting state matters here.
    everything.cuts = {platform::TimeRange::fromStartEnd(platform::MediaTime::zero(), everything.duration)};
    model.applyEdits(everything, "Cut");
    ASSERT_FALSE(model.canExport());
    EXPECT_FALSE(host->controller().exportItem()->isEnabled());
    // The toolbar's button is asked as well as the action, because the button is what the user
    // sees and clicks.
    EXPECT_FALSE(host->controller().toolbar()->widgetForAction(host->controller().exportItem())->isEnabled());
    EXPECT_FALSE(host->controller().toolbar()->widgetForAction(host->controller().exportFrameItem())->isEnabled());
    QMenu* file = openMenu(host, "File");
    ASSERT_TRUE(file);
    EXPECT_FALSE(item(file, "Export…")->isEnabled());
    closeMenu(file);
    EXPECT_FALSE(host->controller().exportItem()->isEnabled()) << "closing the menu turned the toolbar item back on";
    const int beeps = beeper.count();
    key("ctrl+e");
    // The disabled command answers with one beep, and the missing export model afterwards shows
    // that no sheet was started behind it.
    EXPECT_TRUE(pumpUntil([&] { return beeper.count() == beeps + 1; }, std::chrono::seconds(10)));
    EXPECT_FALSE(model.exportModel());
}

TEST_F(EditorWindowHostTest, ExportSheetNamesEstimatesClosesAndExportsARealMovie) {
    const SessionFolder folder = copyOfTake("A");
    // Takes the name the test types below, so the export has to plan "Demo 2.mp4" and say so in
    // its note.
    std::ofstream(root / "Demo.mp4") << "taken";
    platform::UserDefaults stored(m_dir.path().toStdString() + "/settings.json");
    AppSettings storedSettings(stored);
    // The editor of this test reads and writes a settings file.
    AppWindows::Factories factories;
    // Replaces the registry from SetUp before any editor is open. It leaves out the script and the
    // frame chooser, so this export runs the default exporter and makes a real file.
    factories.makeEditor = [&](const SessionFolder& f) -> std::unique_ptr<ManagedEditorWindow> {
        EditorWindowServices s;
        s.settings = &storedSettings;
        s.defaults = &defaults;
        s.beeper = &beeper;
        s.workspace = workspace.get();
        return std::make_unique<EditorWindowHost>(f, std::move(s), menus.get());
    };
    windows = std::make_unique<AppWindows>(storedSettings, std::move(factories));
    EditorWindowHost* host = open(folder);
    ASSERT_TRUE(host);
    EditorModel& model = host->controller().model();
    // Read once the editor is open, so anything that opening writes is already in it and only the
    // sheet's changes could make a difference later.
    const std::string settingsBefore = readFile(m_dir.path().toStdString() + "/settings.json");

    key("ctrl+e");
    ASSERT_TRUE(pumpUntil([&] { return host->controller().view()->exportSheet() && host->controller().view()->exportSheet()->isVisible(); }));
    ExportSheet* sheet = host->controller().view()->exportSheet();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    ExportModel* exportModel = model.exportModel();
    // Keys go to the active window. Until the sheet is that window, the second Ctrl+E would reach
    // the editor and test something else.
    ASSERT_TRUE(pumpUntil([&] { return sheet->isActiveWindow(); }));
    // Ctrl+E in the sheet does nothing: still the one sheet, no beep.
    key("ctrl+e");
    // Nothing should happen, so there is nothing to wait for; the pause gives a wrong second sheet
    // or beep the time to appear before the checks.
    settle(std::chrono::milliseconds(300));
    EXPECT_EQ(model.exportModel(), exportModel);
    EXPECT_EQ(host->controller().view()->exportSheet(), sheet);
    EXPECT_EQ(beeper.count(), 0);
    int sheets = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) sheets += qobject_cast<ExportSheet*>(w) && w->isVisible();
    EXPECT_EQ(sheets, 1);

    auto* options = qobject_cast<ExportOptionsView*>(sheet->currentView());
    ASSERT_TRUE(options);
    // Selects the suggested name so the typing replaces it instead of adding to it. The delay
    // between keys keeps fast synthetic typing from losing letters.
    key("ctrl+a");
    xdotool({"type", "--delay", "30", "Demo"});
    ASSERT_TRUE(pumpUntil([&] { return exportModel->fileName() == "Demo"; }));
    EXPECT_TRUE(pumpUntil([&] { return options->plannedNameNote()->isVisible(); }));
    EXPECT_EQ(options->plannedNameNote()->text(), ExportOptionsView::plannedNameText("Demo 2.mp4"));
    // Kept to compare with after the codec changes: HEVC must give a smaller estimate for the same
    // take, and the label must follow the model's new number.
    const int64_t h264 = exportModel->estimatedBytes();
    EXPECT_EQ(options->estimateLabel()->text(), "About " + formatByteCount(h264));
    // The buttons' ids in the group are the codec's integer values, which is how the right one is
    // found without relying on its text.
    click(options->codecGroup()->button(int(ExportCodec::hevc)));
    ASSERT_TRUE(pumpUntil([&] { return exportModel->codec() == ExportCodec::hevc; }));
    EXPECT_LT(exportModel->estimatedBytes(), h264);
    EXPECT_EQ(options->estimateLabel()->text(), "About " + formatByteCount(exportModel->estimatedBytes()));
    EXPECT_EQ(options->codecNote()->text(), "Smaller file");
    keepScreenshot(screenshot(QRect(sheet->mapToGlobal(QPoint(0, 0)), sheet->size())), QStringLiteral("export-sheet"));

    // Escape closes the sheet and leaves the settings as they were.
    key("Escape");
    // The HEVC choice made above goes away with the sheet. The unchanged file shows it here, and
    // the finished movie shows it again below by being h264.
    ASSERT_TRUE(pumpUntil([&] { return !model.exportModel() && !host->controller().view()->exportSheet(); }));
    EXPECT_EQ(readFile(m_dir.path().toStdString() + "/settings.json"), settingsBefore);

    // Return exports a movie that ffprobe reads.
    xdotool({"windowactivate", "--sync", QString::number(host->window()->winId())});
    key("ctrl+e");
    ASSERT_TRUE(pumpUntil([&] { return host->controller().view()->exportSheet() && host->controller().view()->exportSheet()->isActiveWindow(); }));
    // The earlier model was dropped when the sheet closed, so the pointer has to be fetched again
    // for the new one.
    exportModel = model.exportModel();
    key("Return");
    // Waits for either ending, so an export that fails is reported with its message by the next
    // line instead of running into the timeout.
    ASSERT_TRUE(pumpUntil([&] { return exportModel->phase().kind == Phase::Kind::finished || exportModel->phase().kind == Phase::Kind::failed; }));
    ASSERT_EQ(exportModel->phase().kind, Phase::Kind::finished) << exportModel->phase().message.toStdString();
    const fs::path movie = exportModel->phase().url;
    // These arguments make ffprobe print nothing but the codec name of the first video stream, so
    // the whole output can be compared with one word.
    EXPECT_EQ(output("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                 QString::fromStdString(movie.string())}),
              "h264");
    ExportSheet* finishedSheet = host->controller().view()->exportSheet();
    auto* symbol = finishedSheet->findChild<QLabel*>(QStringLiteral("symbol"));
    ASSERT_TRUE(symbol);
    // Being visible to Qt isn't enough: the label's area is also read back from the screen, which
    // catches a symbol that loaded as an empty picture.
    EXPECT_TRUE(pumpUntil([&] { return symbol->isVisible() && looksDrawn(screenshot(QRect(symbol->mapToGlobal(QPoint(0, 0)), symbol->size()))); }))
        << "the finished export's checkmark";
    keepScreenshot(screenshot(QRect(finishedSheet->mapToGlobal(QPoint(0, 0)), finishedSheet->size())), QStringLiteral("export-finished"));
    // "Done" keeps the window.
    auto* done = host->controller().view()->exportSheet()->findChild<QPushButton*>();
    (void)done;
    key("Return");
    ASSERT_TRUE(pumpUntil([&] { return !model.exportModel(); }));
    settle(std::chrono::milliseconds(300));
    EXPECT_TRUE(host->window()->isVisible());
    // The editor uses storedSettings, a local of this test that ends before TearDown runs, so the
    // windows are closed while it still exists.
    windows.reset();
}

TEST_F(EditorWindowHostTest, ARunningExportKeepsItsSheetEscapeCancelsAndDeletionAfterExportClosesTheWindow) {
    // Must be set before open, because the factory looks at script when it makes the editor. From
    // then on the test decides when an export ends.
    script = std::make_shared<test::ExportScript>();
    const SessionFolder folder = copyOfTake("A");
    EditorWindowHost* host = open(folder);
    ASSERT_TRUE(host);
    EditorModel& model = host->controller().model();
    // A guarded pointer, since closing destroys the window: it turns null by itself and can still
    // be asked at the end of the test.
    QPointer<QWidget> window = host->window();

    key("ctrl+e");
    ASSERT_TRUE(pumpUntil([&] { return host->controller().view()->exportSheet() && host->controller().view()->exportSheet()->isActiveWindow(); }));
    ExportSheet* sheet = host->controller().view()->exportSheet();
    ExportModel* exportModel = model.exportModel();
    key("Return");
    // The script's end gets a value once the exporter is running and waiting for its result. From
    // there the phase stays at exporting until the test resumes it or cancels.
    ASSERT_TRUE(pumpUntil([&] { return script->end.has_value(); }));
    ASSERT_EQ(exportModel->phase().kind, Phase::Kind::exporting);
    EXPECT_TRUE(host->hasActiveExport());

    // The window manager's close leaves the sheet open; Escape cancels back to the options.
    runPumping("wmctrl", {"-i", "-c", QString::number(sheet->winId())});
    // The close request came from outside through the window manager and shouldn't change
    // anything, so time passes before the sheet and its phase are checked.
    settle(std::chrono::milliseconds(500));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(exportModel->phase().kind, Phase::Kind::exporting);
    xdotool({"windowactivate", "--sync", QString::number(sheet->winId())});
    key("Escape");
    ASSERT_TRUE(pumpUntil([&] { return exportModel->phase().kind == Phase::Kind::configuring; }));
    // Going back to the options isn't enough; the exporter must also have been told to stop, or it
    // would go on working unseen.
    EXPECT_TRUE(script->stop.stop_requested());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(qobject_cast<ExportOptionsView*>(sheet->currentView()));

    // With deletion after export on, "Done" closes the window and the folder is gone.
    settings.setDeletesSessionAfterExport(true);
    // Cleared so that the wait after Return sees the second export begin. With the cancelled run's
    // value still there it would succeed at once.
    script->end.reset();
    pumpUntil([&] { return sheet->isActiveWindow(); }, std::chrono::seconds(10));
    key("Return");
    ASSERT_TRUE(pumpUntil([&] { return script->end.has_value(); }));
    const fs::path movie = root / "Exported.mp4";
    std::ofstream(movie) << "movie";
    // The movie's file is written before this, so the result handed back names a file that exists
    // when the editor deletes the recording.
    script->end->resume(ExportRunner::Result(movie));
    ASSERT_TRUE(pumpUntil([&] { return exportModel->phase().kind == Phase::Kind::finished; }));
    // The recording is already gone when the export has finished, before "Done" is pressed; the
    // button only has to close the window.
    EXPECT_FALSE(fs::exists(folder.url));
    pumpUntil([&] { return sheet->isActiveWindow(); }, std::chrono::seconds(10));
    key("Return");
    // The window may have been destroyed or merely hidden at this moment, and either will do. The
    // registry's count then shows that it let go of the editor.
    ASSERT_TRUE(pumpUntil([&] { return !window || !window->isVisible(); }));
    EXPECT_EQ(windows->editorCount(), 0u);
}

TEST_F(EditorWindowHostTest, FrameExportSavesThroughTheDialogCancelsOnEscapeAndTellsAFailure) {
    const SessionFolder folder = copyOfTake("A");
    EditorWindowHost* host = open(folder);
    ASSERT_TRUE(host);
    EditorModel& model = host->controller().model();
    model.seek(platform::MediaTime::fromSeconds(1.0, 600));

    // A path typed into the real dialog and Return: the frame as a PNG (".png" added).
    key("ctrl+shift+e");
    // This editor was given no frame chooser, so the real file dialog opens. It must be the active
    // window before anything is typed.
    QFileDialog* dialog = activeFileDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    const fs::path still = fs::path(m_dir.path().toStdString()) / "still";
    key("ctrl+a");
    // Types an absolute path over the suggested name, so the result doesn't depend on the folder
    // in which the dialog happened to open.
    xdotool({"type", "--delay", "20", QString::fromStdString(still.string())});
    key("Return");
    ASSERT_TRUE(pumpUntil([&] { return !host->controller().isExportingFrame(); }));
    QImage png(QString::fromStdString(still.string() + ".png"));
    ASSERT_FALSE(png.isNull());
    // The tolerance is 12 here against 40 for the preview, as the picture is read straight from
    // the file and not from the screen.
    EXPECT_TRUE(near(png.pixelColor(png.width() / 2, png.height() / 2), kScreenColour, 12));

    // Escape cancels: no file.
    key("ctrl+shift+e");
    dialog = activeFileDialog();
    ASSERT_TRUE(dialog);
    // Counted while the dialog is open and again after Escape; equal numbers mean that cancelling
    // left no file, under any name, in the test's folder.
    const size_t files = std::distance(fs::directory_iterator(m_dir.path().toStdString()), fs::directory_iterator());
    key("Escape");
    ASSERT_TRUE(pumpUntil([&] { return !host->controller().isExportingFrame(); }));
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(m_dir.path().toStdString()), fs::directory_iterator())), files);
    EXPECT_FALSE(QApplication::activeModalWidget());

    // A folder that isn't there: the alert on the window.
    windows.reset();
    // The old editor is closed before SetUp runs again, because SetUp replaces the menus that
    // editor points to. The chooser is in place before open, when the factory picks it up.
    FixedFrameChooser chooser;
    chooser.answer = fs::path(m_dir.path().toStdString()) / "missing" / "still.png";
    frameChooser = &chooser;
    SetUp();
    host = open(copyOfTake("B"));
    ASSERT_TRUE(host);
    key("ctrl+shift+e");
    // Both halves are needed: isExportingFrame is also false before the key has arrived, and the
    // count shows that the export really began and asked.
    ASSERT_TRUE(pumpUntil([&] { return chooser.asked == 1 && !host->controller().isExportingFrame(); }));
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        // The alert is looked for among the window's children, which also shows that it belongs to
        // this window and not to the whole application.
        alert = host->window()->findChild<QMessageBox*>();
        return alert && alert->isVisible();
    }));
    EXPECT_EQ(alert->text(), "The frame couldn’t be saved.");
    EXPECT_FALSE(alert->informativeText().isEmpty());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    alert->close();
}

TEST_F(EditorWindowHostTest, FailedPageRevealsTheFolderOnTheFileManager) {
    ASSERT_TRUE(kBusReady);
    // A second connection under its own name plays the file manager, so the editor's request
    // travels over the bus as it would to another program.
    QDBusConnection service = QDBusConnection::connectToBus(privateSessionBus().address(), QStringLiteral("fake-file-manager"));
    norvale::testing::FakeFileManager fileManager;
    // The object is registered before the service name: whoever finds the name on the bus can then
    // already call the object behind it.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    const SessionFolder folder = copyOfTake("A");
    // Without its screen file the take can't load, so the editor is opened with ready off and ends
    // on the failed page.
    fs::remove(folder.screenURL());
    EditorWindowHost* host = open(folder, false);
    ASSERT_TRUE(host);
    EditorView* view = host->controller().view();
    ASSERT_EQ(host->controller().model().phase().kind, EditorModel::Phase::Kind::failed);
    EXPECT_EQ(view->currentWidget(), view->failedView());
    EXPECT_EQ(view->failureTitleLabel()->text(), "The screen recording is missing.");
    EXPECT_FALSE(view->failureReasonLabel()->text().isEmpty());
    EXPECT_FALSE(host->controller().exportItem()->isEnabled());

    // The whole reason is on screen at any width: the label has the height its wrapped lines
    // need, and ink runs down to its last line.
    QLabel* reason = view->failureReasonLabel();
    QWidget* window = host->window();
    const int lineSpacing = reason->fontMetrics().lineSpacing();
    // The narrowest width makes the reason wrap most and 1400 makes it wrap least. A minimum below
    // 200 is raised to 200, in the resize and in the wait alike.
    for (int width : {window->minimumWidth(), 1400}) {
        SCOPED_TRACE(width);
        window->resize(std::max(width, 200), window->height());
        ASSERT_TRUE(pumpUntil([&] { return window->width() == std::max(width, 200) && reason->height() >= reason->heightForWidth(reason->width()); }))
            << "the reason got " << reason->height() << " of the " << reason->heightForWidth(reason->width()) << " pixels it needs";
        // Half a line is added so the division rounds to the nearest whole: with a spacing of 17,
        // a height of 52 gives 60 / 17 = 3 lines, even though it isn't an exact multiple.
        const int lines = (reason->heightForWidth(reason->width()) + lineSpacing / 2) / lineSpacing;
        EXPECT_GE(lines, 1);
        int firstInk = -1, lastInk = -1;
        QImage shot;
        const bool whole = pumpUntil([&] {
            shot = screenshot(QRect(reason->mapToGlobal(QPoint(0, 0)), reason->size()));
            std::tie(firstInk, lastInk) = inkRows(shot);
            // The ink has to reach into the last line. For three lines spaced 17 apart it must
            // span more than 34 rows, which two lines alone can't fill; one line needs just any
            // ink.
            return firstInk >= 0 && lastInk - firstInk + 1 > (lines - 1) * lineSpacing;
        });
        EXPECT_TRUE(whole) << "ink over " << lastInk - firstInk + 1 << " rows for " << lines << " lines of " << lineSpacing;
        keepScreenshot(screenshot(QRect(window->mapToGlobal(QPoint(0, 0)), window->size())),
                       QStringLiteral("editor-failure-%1").arg(window->width()));
        QWidget* symbol = view->failedView()->findChild<QWidget*>("failureSymbol");
        ASSERT_TRUE(symbol);
        EXPECT_TRUE(looksDrawn(screenshot(QRect(symbol->mapToGlobal(QPoint(0, 0)), symbol->size()))));
    }
    click(view->showInFileManagerButton());
    ASSERT_TRUE(pumpUntil([&] { return !fileManager.shown.empty(); }, std::chrono::seconds(30)));
    // The first request must name the recording's folder itself as its one address, not a file
    // inside it.
    EXPECT_EQ(fileManager.shown[0], QStringList{QUrl::fromLocalFile(QString::fromStdString(folder.url.string())).toString()});
    service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
}

TEST_F(EditorWindowHostTest, AnEditClosedAtOnceIsOnDiskAndAFailedFinalSaveIsTold) {
    const SessionFolder folder = copyOfTake("A");
    EditorWindowHost* host = open(folder);
    ASSERT_TRUE(host);
    std::optional<EditDecisionList> atClose;
    bool closed = false;
    // The registry's own handler is kept and called last, so the file is read at the moment of
    // closing, before the registry does its part, and the editor is still let go as usual.
    auto registryClose = host->onClose;
    host->onClose = [&] {
        closed = true;
        atClose = editsOnDisk(folder);
        registryClose();
    };
    EditorModel& model = host->controller().model();
    model.setSelection(platform::MediaTime::fromSeconds(0.5, 600), platform::MediaTime::fromSeconds(1.0, 600));
    // The two keys follow each other without waiting for the file, so the window closes before the
    // usual save delay can be relied on; the edit has to be written by the closing itself.
    key("Delete");
    key("ctrl+w");
    ASSERT_TRUE(pumpUntil([&] { return closed; }));
    ASSERT_TRUE(atClose);
    EXPECT_EQ(atClose->cuts.size(), 1u);

    // The edits file can't be replaced (a directory with something in it holds its name).
    const SessionFolder broken = copyOfTake("B");
    // The wrapped handler went with the first editor; this one closes through the registry's
    // handler untouched.
    host = open(broken);
    ASSERT_TRUE(host);
    fs::remove(broken.editsURL());
    fs::create_directories(broken.editsURL() / "blocked");
    host->controller().model().setSelection(platform::MediaTime::fromSeconds(0.5, 600), platform::MediaTime::fromSeconds(1.0, 600));
    key("Delete");
    key("ctrl+w");
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        // The alert applies to the whole application, so it is searched for among the top-level
        // windows and not among one editor's children.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) alert = box;
        return alert != nullptr;
    }));
    // Only the beginning is compared, because the reason after the colon is the error's own text.
    EXPECT_TRUE(alert->text().startsWith("Your edits couldn’t be saved: ")) << alert->text().toStdString();
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    alert->close();
}

// What the editor held (frames, players, caches) goes back to the system once it closed.
TEST_F(EditorWindowHostTest, ClosingTheWindowGivesItsMemoryBack) {
    // Made before the editor so that it sees every request, and checked once the editor is open: a
    // request already waiting then would make the check after closing meaningless.
    CountingTrim trim;
    EditorWindowHost* host = open(copyOfTake("A"));
    ASSERT_TRUE(host);
    EXPECT_FALSE(trim.isWaiting());
    runPumping("wmctrl", {"-i", "-c", QString::number(host->window()->winId())});
    // Closing must both empty the registry and leave a trim waiting. The test ends at the request
    // and doesn't wait for the trim to be carried out.
    ASSERT_TRUE(pumpUntil([&] { return windows->editorCount() == 0 && trim.isWaiting(); }));
}


TEST_F(EditorWindowHostTest, TheToolbarsSymbolsAreDrawnAndTheSpeedFillStandsOnTheChosenSpeed) {
    const SessionFolder folder = copyOfTake("A");
    EditorWindowHost* host = open(folder);
    ASSERT_TRUE(host);
    EditorWindowController& c = host->controller();
    EditorModel& model = c.model();
    SpeedControl* speed = c.view()->speedControl();

    // Export Frame and Export show their own symbols, not a theme's stand-ins.
    for (QAction* item : {c.exportFrameItem(), c.exportItem()}) {
        SCOPED_TRACE(item->text().toStdString());
        auto* button = qobject_cast<QToolButton*>(c.toolbar()->widgetForAction(item));
        ASSERT_TRUE(button);
        // Only the icon's own area, centred in the button, is looked at. The button's frame or
        // background would otherwise count as something drawn.
        QRect icon(QPoint(0, 0), button->iconSize());
        icon.moveCenter(button->rect().center());
        EXPECT_TRUE(pumpUntil([&] { return item->isEnabled() && looksDrawn(screenshot(QRect(button->mapToGlobal(icon.topLeft()), icon.size()))); }));
    }
    keepScreenshot(screenshot(QRect(host->window()->mapToGlobal(QPoint(0, 0)), host->window()->size())), QStringLiteral("editor"));

    // A stretch selected with the pointer along a lane.
    TimelineWidget* timeline = c.view()->timeline();
    const TimelineGeometry g = timeline->timelineGeometry();
    const double laneY = timeline->timelineLayout().thumbnails().top() + 10;
    const auto lanePoint = [&](double seconds) {
        return timeline->mapToGlobal(QPoint(int(std::lround(g.x(seconds))), int(std::lround(laneY))));
    };
    xdotool({"mousemove", "--sync", QString::number(lanePoint(1.0).x()), QString::number(lanePoint(1.0).y())});
    xdotool({"mousedown", "1"});
    for (double t : {1.2, 1.4, 1.6, 1.8, 2.0}) xdotool({"mousemove", "--sync", QString::number(lanePoint(t).x()), QString::number(lanePoint(t).y())});
    xdotool({"mouseup", "1"});
    // The speed control must have become enabled with the selection before it is clicked; a click
    // on a disabled one is lost.
    ASSERT_TRUE(pumpUntil([&] { return model.clampedSelection().has_value() && speed->isEnabled(); }));

    const QColor accent = speed->palette().color(QPalette::Highlight);
    struct Case { int slot; double rate; const char* name; };
    // Slots are counted from zero at the left, so 2x is slot 1 and 3x is slot 2. The second round
    // changes the speed of the same selection, so it also shows the fill growing.
    for (const Case& k : {Case{1, 2, "2x"}, Case{2, 3, "3x"}}) {
        SCOPED_TRACE(k.name);
        const QRect bar = speed->barRect();
        // Aims at the middle of the slot: for slot 1 that is one and a half slot widths from the
        // bar's left edge.
        clickAt(speed->mapToGlobal(QPoint(bar.left() + k.slot * SpeedControl::kSlotWidth + SpeedControl::kSlotWidth / 2, bar.center().y())));
        ASSERT_TRUE(pumpUntil([&] { return !model.edits().speeds.empty() && model.edits().speeds.front().rate == k.rate; }));
        // The columns of the bar where the accent fill shows above or below the labels, once
        // the screen has them: they end on the chosen speed's slot, not on 1×.
        const double expected = speed->fillWidth();
        // Reset on every try, because the fill may still be moving and each screenshot has to be
        // counted afresh.
        int filled = 0, lastFilled = -1;
        QImage shot;
        const bool shown = pumpUntil([&] {
            shot = screenshot(globalRect(speed, bar));
            filled = 0;
            lastFilled = -1;
            for (int x = 0; x < shot.width(); ++x) {
                bool any = false;
                // Goes down the column, skipping six rows at the top and bottom, and stops at the
                // first pixel close to the accent. A label can hide part of the fill, but a column
                // counts if any of it shows.
                for (int y = 6; y < shot.height() - 6 && !any; ++y) any = near(QColor(shot.pixel(x, y)), accent, 30);
                if (any) ++filled, lastFilled = x;
            }
            // Two columns of leeway cover the blended edges of the fill.
            return std::abs(filled - expected) <= 2;
        }, std::chrono::seconds(20));
        keepScreenshot(screenshot(globalRect(speed, speed->rect())), QStringLiteral("editor-speed-") + QString::fromLatin1(k.name));
        EXPECT_TRUE(shown) << filled << " columns filled on screen, " << expected << " wanted";
        EXPECT_EQ(expected, (k.slot + 1) * SpeedControl::kSlotWidth);
        // The number of columns alone doesn't say where they are, so the last one is checked as
        // well. With slots of width w, slot 1 fills columns 0 to 2w - 1, and the last may fall
        // short by two.
        EXPECT_GE(lastFilled, (k.slot + 1) * SpeedControl::kSlotWidth - 3) << "the fill runs over the chosen speed's label";
        EXPECT_EQ(speed->selectedSlot(), k.slot);
    }
}
