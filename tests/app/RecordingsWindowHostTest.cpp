// test-resources: x11-desktop
// The recordings window on the test display, made through the window registry over a
// recordings folder of real takes (today's, yesterday's, one renamed, one exported, one without
// its screen) and driven with xdotool: the day sections, thumbnails and badge on screen, the
// search at each keystroke, the menu items following the visible selection, deleting with one
// recording open in an editor, renaming from the context menu, closing and reopening, and
// opening an exported video.

#include "app/AppWindows.h"
#include "app/MainMenu.h"
#include "app/RecordingsWindowHost.h"
#include "library/CurrentRecordingsFolder.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingRowDelegate.h"
#include "library/RecordingSection.h"
#include "library/RecordingsListModel.h"
#include "library/RecordingsView.h"
#include "library/RecordingsWindow.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/Workspace.h"
#include "recording/support/RecordingFakes.h"
#include "session/AppSettings.h"
#include "support/MissingService.h"
#include "support/Screenshots.h"
#include "support/EventLoop.h"
#include "support/TakeMaker.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

using namespace norvale;
using namespace norvale::testing;
namespace fs = std::filesystem;
using IDs = RecordingsWindowModel::IDs;

namespace {

// Gives the registry an open editor for a folder without building a real one. Its showWindow does
// nothing, so the widget never appears and can't take the focus from the recordings window that
// the keystrokes are meant for.
class StandInEditor final : public ManagedEditorWindow {
public:
    explicit StandInEditor(SessionFolder folder) : m_folder(std::move(folder)) {}
    QWidget* window() override { return &m_window; }
    void showWindow() override {}
    SessionFolder folder() const override { return m_folder; }
    bool hasActiveExport() const override { return false; }
    QCoro::Task<void> cancelExport() override { co_return; }
    void setRecordingTitle(std::optional<std::string>) override {}

private:
    SessionFolder m_folder;
    QWidget m_window;
};

// The limit of 20 seconds ends an xdotool that would otherwise hang, for instance a synchronised
// move waiting for a motion that never comes.
void xdotool(const QStringList& args) { runProgram("timeout", QStringList{"20", "xdotool"} + args); }

// Moves the pointer to a point (from elsewhere first, so that --sync always sees a motion).
void pointAt(const QPoint& global) {
    xdotool({"mousemove", QString::number(global.x() + 3), QString::number(global.y() + 3)});
    xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

// Buttons have the X11 numbers: 1 is the left and 3 the right, which opens the context menu. Ctrl
// is pressed and released in the same xdotool run as the click, so it is held for this click and
// not for the next one.
void clickAt(const QPoint& global, int button = 1, bool ctrl = false) {
    pointAt(global);
    if (ctrl) xdotool({"keydown", "ctrl", "click", QString::number(button), "keyup", "ctrl"});
    else xdotool({"click", QString::number(button)});
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller goes on. An existing file is replaced.
void writeFile(const fs::path& file, const std::string& bytes) { std::ofstream(file) << bytes; }
// A file that can't be opened reads as an empty string, so a comparison with the expected text
// fails rather than throwing.
std::string readFile(const fs::path& file) {
    std::ostringstream out;
    out << std::ifstream(file).rdbuf();
    return out.str();
}

// A set, because directory iteration has no defined order; two listings can then be compared
// directly.
std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Each test starts with five recordings on disk, a loaded library and a visible, active window.
// Input goes through the X server, and results are read from the model, the screen or the files,
// mostly by waiting, since the window handles input later than xdotool sends it.
class RecordingsWindowHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
        base = fs::path(m_dir.path().toStdString());
        root = base / "Norvale";
        fs::create_directories(root / "Sessions");
        // This setting outlives the fixture, so TearDown resets it for the next test.
        setCurrentRecordingsFolder(root);

        // One short take without camera or sound is made per test, and add copies it five times,
        // so only the manifests and the removed files tell the recordings apart.
        TakeSpec spec;
        spec.frameCount = 15;
        spec.camera = false;
        spec.microphone = false;
        spec.systemAudio = false;
        take = makeTake(spec);
        ASSERT_TRUE(take);
        const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        // The times count from midnight and not from now, so that the day sections don't depend on
        // the hour of the run: an hour before 00:30 would be yesterday, an hour before noon today.
        const auto today = startOfDay(now, RecordingDateFormat::current());
        using std::chrono::seconds;
        // Created newest first, A and B just after midnight and C to E in the hours before it,
        // which is the order the list is expected to show. B and C have no stored title. The
        // letters "ab" occur in the titles of A and E, "abc" only in that of A.
        add("A", today + seconds(120), std::string("Alpha abc"));
        add("B", today + seconds(60), std::nullopt, "Talk.mp4");
        add("C", today - seconds(3600));
        add("D", today - seconds(7200), std::string("Lost screen"), {}, true);
        add("E", today - seconds(10800), std::string("Cab notes"));

        // The library is loaded before the window exists, so the rows are there from the start;
        // the count of five shows that each folder was read.
        library = std::make_unique<RecordingLibrary>(thumbnails, root);
        awaitVoid(library->reload());
        ASSERT_EQ(library->recordings().size(), 5u);

        menus = std::make_unique<MainMenu>(MainMenu::Dependencies{
            &openRecent, &application, &shortcuts, nullptr,
            [this](const std::vector<fs::path>& files) { revealed.insert(revealed.end(), files.begin(), files.end()); },
            {}});
        AppWindows::Factories factories;
        factories.makeEditor = [](const SessionFolder& f) { return std::make_unique<StandInEditor>(f); };
        // The lambdas capture the fixture and look up its members when they are called. That
        // matters for windows, which is still null here and is set by the assignment below, before
        // show() asks for the first window.
        factories.makeRecordings = [this]() -> std::unique_ptr<ManagedRecordingsWindow> {
            RecordingsWindowHost::Services s;
            s.library = library.get();
            s.settings = &settings;
            s.workspace = &workspace;
            s.defaults = &defaults;
            s.menus = menus.get();
            // Asked at the time of use, so an editor opened after this window counts as well; the
            // deletion test relies on that.
            s.sessionsInUse = [this] { return windows->openSessionFolders(); };
            // Every reported rename is kept, so that a test can tell one save from two.
            s.didRename = [this](const SessionFolder& f, const SessionManifest& m) { renamed.push_back({f, m}); };
            s.shortcutText = [] { return QStringLiteral("Ctrl+Alt+R"); };
            return std::make_unique<RecordingsWindowHost>(std::move(s));
        };
        windows = std::make_unique<AppWindows>(settings, std::move(factories));
        show();
    }
    // Googletest runs this even when SetUp stopped early, and resetting an empty pointer is
    // harmless. The windows go first so that they can't start new work while settle() waits for
    // the old; the library and the thumbnails are members and are destroyed only after this
    // function.
    void TearDown() override {
        windows.reset();
        // The reloads and pictures the window started finish before the library goes.
        settle();
        resetCurrentRecordingsFolderForTesting();
    }
    // Waits until the pool stays idle while the GUI thread takes what its reloads and pictures
    // posted: nothing reads or writes the session folders any more.
    void settle() {
        // A single idle moment isn't enough, because an event still in the queue may start the
        // next read. Twenty idle rounds in a row are needed: a busy one after nineteen sets the
        // count back to 0.
        int idleRounds = 0;
        pumpUntil([&] {
            // The gate is asked as well as the pool, since the number of active threads doesn't
            // tell of pictures that still wait their turn.
            const bool idle = QThreadPool::globalInstance()->activeThreadCount() == 0 &&
                              thumbnails.gate().running() == 0 && thumbnails.gate().waiting() == 0;
            idleRounds = idle ? idleRounds + 1 : 0;
            return idleRounds >= 20;
        });
    }

    // Copies the take and rewrites its manifest. An exported name is only recorded there: no video
    // is created, so a test that needs one writes it itself. With both options given, the
    // recovered status would replace the exported one, while the file name stays.
    void add(const std::string& name, std::chrono::sys_seconds createdAt, std::optional<std::string> title = {},
             std::optional<std::string> exported = {}, bool withoutScreen = false) {
        const SessionFolder f = folder(name);
        fs::copy(take->folder().url, f.url, fs::copy_options::recursive);
        SessionManifest m = *SessionManifest::read(f);
        m.createdAt = createdAt;
        m.title = std::move(title);
        m.status = SessionManifest::Status::finalised;
        if (exported) {
            m.status = SessionManifest::Status::exported;
            m.exportedFiles = {*exported};
        }
        if (withoutScreen) {
            m.status = SessionManifest::Status::recovered;
            // The stored thumbnail goes along with the movie, or the row could still show a
            // picture of the screen.
            fs::remove(f.url / "screen.mov");
            fs::remove(f.url / "thumbnail.jpg");
        }
        ASSERT_TRUE(m.write(f));
    }
    SessionFolder folder(const std::string& name) const { return SessionFolder{root / "Sessions" / name}; }
    // The key by which the model, the rows and the selection know a recording. Its last path
    // component is the folder's name, which shownNames relies on.
    std::string id(const std::string& name) const { return folderKey(folder(name)); }
    IDs ids(std::initializer_list<const char*> names) const {
        IDs set;
        for (const char* n : names) set.insert(id(n));
        return set;
    }

    // Used by SetUp and again after a close, so the host is fetched anew each time. The cast holds
    // because the factory above makes no other kind of window. The wait for an active window is
    // needed because xdotool's keys go to whichever window has the focus.
    void show() {
        windows->showRecordings([this](const SessionFolder& f) { opened.push_back(f); });
        host = static_cast<RecordingsWindowHost*>(windows->recordingsWindow());
        ASSERT_TRUE(host);
        ASSERT_TRUE(pumpUntil([this] { return window()->isVisible() && window()->isActiveWindow(); }));
    }
    RecordingsWindowController& controller() { return host->controller(); }
    RecordingsWindowModel& model() { return controller().model(); }
    RecordingsWindow* window() { return controller().window(); }
    RecordingsListView* list() { return controller().view()->list(); }
    RecordingsListModel* rows() { return controller().view()->rows(); }
    std::vector<std::string> shownNames() {
        std::vector<std::string> names;
        for (const std::string& i : rows()->ids()) names.push_back(fs::path(i).filename().string());
        return names;
    }
    // visualRect is relative to the viewport; the result is in screen coordinates, as both the
    // pointer and the screenshots need.
    QRect rowRect(const std::string& name) {
        const QRect r = list()->visualRect(rows()->indexOf(id(name)));
        return QRect(list()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QPoint rowPoint(const std::string& name) { return rowRect(name).center() + QPoint(40, 0); }
    // Window 0 is the whole screen, so this reads what is really displayed, including anything
    // that covers the window. The fixed format makes pixel colours comparable.
    QImage screenshot(const QRect& global) {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // Opens the File menu of the window's menu bar with the pointer.
    QMenu* openFileMenu() {
        auto* bar = window()->menuBar();
        QAction* file = nullptr;
        for (QAction* a : bar->actions())
            if (a->text() == "File") file = a;
        if (!file) return nullptr;
        clickAt(bar->mapToGlobal(bar->actionGeometry(file).center()));
        // Null stands for a missing File menu as well as for one that didn't open, so callers
        // check the result before using it.
        if (!pumpUntil([&] { return file->menu()->isVisible(); }, std::chrono::seconds(30))) return nullptr;
        return file->menu();
    }
    // The text has to match exactly, including the ellipsis in a title such as "Delete…";
    // otherwise the result is null.
    static QAction* item(QMenu* menu, const QString& title) {
        for (QAction* a : menu->actions())
            if (a->text() == title) return a;
        return nullptr;
    }
    void clickItem(QMenu* menu, const QString& title) {
        QAction* a = item(menu, title);
        ASSERT_TRUE(a) << title.toStdString();
        clickAt(menu->mapToGlobal(menu->actionGeometry(a).center()));
    }
    void typeText(const QString& text) { xdotool({"type", "--delay", "30", text}); }
    // Reads the manifest from disk, so it shows what was saved and not what the window believes.
    std::optional<std::string> storedTitle(const std::string& name) { return SessionManifest::read(folder(name))->title; }

    // Members are destroyed in reverse order: the windows and menus go before the settings,
    // library and thumbnails they were given, and the temporary folder goes last.
    QTemporaryDir m_dir;
    fs::path base, root;
    std::unique_ptr<MadeTake> take;
    RecordingThumbnails thumbnails;
    std::unique_ptr<RecordingLibrary> library;
    platform::UserDefaults defaults;
    AppSettings settings{defaults};
    platform::GlobalShortcuts shortcuts{defaults};
    platform::FakeWorkspace workspace;
    QMenu openRecent{"Open Recent"};
    MenuCommands application;
    std::unique_ptr<MainMenu> menus;
    std::unique_ptr<AppWindows> windows;
    RecordingsWindowHost* host = nullptr;
    std::vector<fs::path> revealed;
    std::vector<SessionFolder> opened;
    std::vector<std::pair<SessionFolder, SessionManifest>> renamed;
};

}  // namespace

TEST_F(RecordingsWindowHostTest, ShowsDaysThumbnailsAndBadgeAndFiltersAtEachKeystroke) {
    EXPECT_EQ(window()->windowTitle(), "Recordings");
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    // A row has a header only where a new day begins, so the five rows give two: "Today" at A and
    // "Yesterday" at C.
    std::vector<QString> headers;
    for (int r = 0; r < rows()->rowCount(); ++r)
        if (auto h = rows()->header(rows()->index(r))) headers.push_back(*h);
    EXPECT_EQ(headers, (std::vector<QString>{"Today", "Yesterday"}));

    // The thumbnails show the take's screen colour; the recording without a screen has none.
    for (const char* name : {"A", "B", "C", "E"}) {
        SCOPED_TRACE(name);
        const QRect thumb = RecordingRowDelegate::thumbnailRect(rowRect(name));
        // The row's rectangle is in screen coordinates, but the screenshot starts at 0, 0. For a
        // thumbnail of 80 × 45 at 100, 200 the centre is 139, 222 on the screen and 39, 22 in the
        // image.
        const QPoint centre = thumb.center() - thumb.topLeft();
        // Thumbnails are loaded in the background, so a new screenshot is taken on each try until
        // the colour appears.
        EXPECT_TRUE(pumpUntil([&] { return near(screenshot(thumb).pixelColor(centre), kScreenColour, 40); },
                              std::chrono::seconds(60)));
    }
    // Looked at once, without waiting, and only after the other four have appeared; before that, a
    // missing picture would prove nothing.
    const QRect lost = RecordingRowDelegate::thumbnailRect(rowRect("D"));
    EXPECT_FALSE(near(screenshot(lost).pixelColor(lost.center() - lost.topLeft()), kScreenColour, 40));
    // The orange "Missing screen" badge, and none on an ordinary row.
    const auto orangePixels = [&](const std::string& name) {
        const RecordingSummary* r = rows()->recording(rows()->indexOf(id(name)));
        const QRect row = rowRect(name);
        const QRect badge = RecordingRowDelegate::badgeRect(row, *r, list()->font());
        // An ordinary row has an empty badge rectangle, so the right 120 pixels of the row are
        // searched instead.
        const QImage shot = screenshot(badge.isEmpty() ? QRect(row.right() - 120, row.top(), 120, row.height()) : badge);
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Counts strong red with medium green and little blue: 255, 149, 0 passes, while
                // white fails on blue and pure red on green.
                n += c.red() > 180 && c.green() > 90 && c.green() < 190 && c.blue() < 90;
            }
        return n;
    };
    EXPECT_GT(orangePixels("D"), 3);
    EXPECT_EQ(orangePixels("C"), 0);

    // Ctrl+F, then each typed letter narrows the list at once.
    xdotool({"key", "ctrl+f"});
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == controller().searchField(); }));
    // The letters add up to "a", "ab" and "abc". The title "Lost screen" has no "a", yet D is
    // expected at the first step, so the search covers more of a row than its stored title.
    const std::vector<std::pair<QString, std::vector<std::string>>> steps = {
        {"a", {"A", "B", "C", "D", "E"}}, {"b", {"A", "E"}}, {"c", {"A"}}};
    for (const auto& [letter, expected] : steps) {
        SCOPED_TRACE(letter.toStdString());
        typeText(letter);
        EXPECT_TRUE(pumpUntil([&] { return shownNames() == expected; }, std::chrono::seconds(30)));
    }
    xdotool({"key", "ctrl+a", "BackSpace"});
    ASSERT_TRUE(pumpUntil([&] { return shownNames().size() == 5; }));
    EXPECT_EQ(model().searchText(), "");

    // A search that hides the only selected recording leaves nothing for the menu to act on.
    clickAt(rowPoint("C"));
    ASSERT_TRUE(pumpUntil([&] { return model().selection() == ids({"C"}); }));
    QMenu* file = openFileMenu();
    ASSERT_TRUE(file);
    EXPECT_TRUE(item(file, "Rename")->isEnabled());
    EXPECT_TRUE(item(file, "Show in File Manager")->isEnabled());
    // C has never been exported, so this item is off even while C is selected and visible.
    EXPECT_FALSE(item(file, "Open Exported Video")->isEnabled());
    // An open menu holds the keyboard and the pointer, so it has to be gone before the search
    // field can take text.
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return !file->isVisible(); }));
    controller().searchField()->setFocus();
    typeText("abc");
    ASSERT_TRUE(pumpUntil([&] { return shownNames() == std::vector<std::string>{"A"}; }));
    EXPECT_EQ(model().selection(), ids({"C"}));   // still selected, only hidden
    // The same items as before, now with C selected but hidden: all of them have to be off,
    // although two were on.
    file = openFileMenu();
    ASSERT_TRUE(file);
    for (const char* title : {"Rename", "Show in File Manager", "Open Exported Video"}) {
        SCOPED_TRACE(title);
        EXPECT_FALSE(item(file, title)->isEnabled());
    }
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return !file->isVisible(); }));
}

TEST_F(RecordingsWindowHostTest, DeletesTheChosenRecordingsButNotTheOneOpenInAnEditor) {
    // The recordings window is already open at this point, so B is kept only if the open folders
    // are asked for when deleting.
    windows->openEditor(folder("B"));
    writeFile(base / "outside.txt", "kept");
    // C gets a link to a file outside the recordings folder. Deleting C has to remove the link and
    // leave its target, which is read again at the end.
    fs::create_symlink(base / "outside.txt", folder("C").url / "link");
    const std::set<std::string> before = listing(root / "Sessions");

    clickAt(rowPoint("A"));
    clickAt(rowPoint("B"), 1, true);
    clickAt(rowPoint("C"), 1, true);
    ASSERT_TRUE(pumpUntil([&] { return model().selection() == ids({"A", "B", "C"}); }));
    // The Delete key goes to the widget with the focus, so the list must have it after the clicks.
    ASSERT_EQ(QApplication::focusWidget(), list());
    xdotool({"key", "Delete"});
    ASSERT_TRUE(pumpUntil([&] { return controller().view()->confirmation() && controller().view()->confirmation()->isVisible(); }));
    QMessageBox* box = controller().view()->confirmation();
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // Three are selected, but B is open in the editor, so the question counts 2.
    EXPECT_EQ(box->text(), "Delete 2 recordings?");
    const QString bTitle = library->recording(folder("B"))->title;
    EXPECT_EQ(box->informativeText(), "This can’t be undone. Exported videos aren’t affected. “" + bTitle +
                                          "” is open in the editor, so it’s kept.");
    // Ctrl+F does not reach the search field while the confirmation is open.
    xdotool({"key", "ctrl+f"});
    // A condition that never holds makes this a plain wait of 300 ms. Without it, the check below
    // would pass simply because the key hadn't arrived yet.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_NE(QApplication::focusWidget(), controller().searchField());

    QAbstractButton* remove = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == "Delete") remove = b;
    ASSERT_TRUE(remove);
    clickAt(remove->mapToGlobal(remove->rect().center()));
    ASSERT_TRUE(pumpUntil([&] { return shownNames() == std::vector<std::string>{"B", "D", "E"}; }));
    // The whole folder is compared, so a leftover under another name would fail the test as much
    // as a recording that wasn't deleted.
    std::set<std::string> expected = before;
    expected.erase("A");
    expected.erase("C");
    EXPECT_EQ(listing(root / "Sessions"), expected);
    EXPECT_EQ(readFile(base / "outside.txt"), "kept");
    EXPECT_EQ(model().selection(), ids({"B"}));
    EXPECT_FALSE(model().alert());
}

TEST_F(RecordingsWindowHostTest, RenamesFromTheContextMenuOnceAndKeepsStateAcrossClosing) {
    // Return, then a click elsewhere: one write.
    clickAt(rowPoint("C"), 3);
    ASSERT_TRUE(pumpUntil([&] { return controller().view()->contextMenu() && controller().view()->contextMenu()->isVisible(); }));
    QMenu* menu = controller().view()->contextMenu();
    std::vector<QString> titles;
    for (QAction* a : menu->actions()) titles.push_back(a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(titles, (std::vector<QString>{"Open", "Rename", "-", "Show in File Manager", "Open Exported Video", "-", "Delete…"}));
    clickItem(menu, "Rename");
    // Looked up on each call, as the rename field exists only during a rename. The result is null
    // when the focus is on something other than a line edit, and the object name tells this field
    // from other line edits.
    auto field = [&] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); };
    ASSERT_TRUE(pumpUntil([&] { return field() && field()->objectName() == "renameField"; }));
    EXPECT_EQ(field()->text(), library->recording(folder("C"))->title);
    EXPECT_EQ(model().selection(), ids({"C"}));
    xdotool({"key", "ctrl+a"});
    typeText("Standup");
    xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return renamed.size() == 1; }));
    clickAt(rowPoint("A"));
    ASSERT_TRUE(pumpUntil([&] { return model().selection() == ids({"A"}); }));
    // Return has saved the title, and the click on A then takes the focus away, which must not
    // save it a second time.
    EXPECT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].first, folder("C"));
    EXPECT_EQ(storedTitle("C"), "Standup");
    EXPECT_EQ(rows()->data(rows()->indexOf(id("C")), Qt::DisplayRole).toString(), "Standup");

    // Escape writes nothing.
    clickAt(rowPoint("C"), 3);
    ASSERT_TRUE(pumpUntil([&] { return controller().view()->contextMenu() && controller().view()->contextMenu()->isVisible(); }));
    clickItem(controller().view()->contextMenu(), "Rename");
    ASSERT_TRUE(pumpUntil([&] { return field() && field()->objectName() == "renameField"; }));
    typeText("zzz");
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return !model().renamingID(); }));
    // Leaves time for a late write, so that the unchanged count means something.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(renamed.size(), 1u);
    EXPECT_EQ(storedTitle("C"), "Standup");

    // Closing mid-rename saves once and tells the registry; reopening keeps the search and selection.
    // "d" is in both titles, so the row stays in view whatever its date line says.
    controller().searchField()->setText("d");
    // C is still selected from the right click, so the rename applies to it.
    controller().renameRecording();
    ASSERT_TRUE(pumpUntil([&] { return field() && field()->objectName() == "renameField"; }));
    xdotool({"key", "ctrl+a"});
    typeText("Closed");
    // xdotool may return before the window has taken the letters. Closing any earlier could save
    // only part of the title.
    ASSERT_TRUE(pumpUntil([&] { return model().renameDraft() == "Closed"; }));
    xdotool({"key", "ctrl+w"});
    ASSERT_TRUE(pumpUntil([&] { return !window()->isVisible() && !windows->isRecordingsOpen(); }));
    ASSERT_TRUE(pumpUntil([&] { return renamed.size() == 2; }));
    // The second save has been seen by now; this wait would bring a third to light.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(renamed.size(), 2u);
    EXPECT_EQ(storedTitle("C"), "Closed");

    show();
    EXPECT_EQ(controller().searchField()->text(), "d");
    EXPECT_EQ(model().selection(), ids({"C"}));
    // The model may remember C while the list shows nothing selected, so the view's own selection
    // is checked too.
    const auto selected = list()->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0], rows()->indexOf(id("C")));
    xdotool({"key", "ctrl+f"});
    EXPECT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == controller().searchField(); }));
}

TEST_F(RecordingsWindowHostTest, OpensTheExportedVideoOrSaysItCannotBeFound) {
    // The manifest of B only names Talk.mp4. The video itself belongs in the recordings folder,
    // beside Sessions and not inside B.
    writeFile(root / "Talk.mp4", "movie");
    clickAt(rowPoint("B"));
    ASSERT_TRUE(pumpUntil([&] { return model().selection() == ids({"B"}); }));
    QMenu* file = openFileMenu();
    ASSERT_TRUE(file);
    clickItem(file, "Open Exported Video");
    ASSERT_TRUE(pumpUntil([&] { return workspace.opened.size() == 1; }));
    EXPECT_EQ(workspace.opened[0], QUrl::fromLocalFile(QString::fromStdString((root / "Talk.mp4").string())));
    EXPECT_FALSE(model().alert());

    // The same name as a script in its place is not opened.
    fs::remove(root / "Talk.mp4");
    writeFile(root / "run.sh", "#!/bin/sh\n");
    // The name still ends in .mp4 and the link leads to an existing file, so neither the name nor
    // mere existence is enough to open it.
    fs::create_symlink(root / "run.sh", root / "Talk.mp4");
    file = openFileMenu();
    ASSERT_TRUE(file);
    clickItem(file, "Open Exported Video");
    ASSERT_TRUE(pumpUntil([&] { return controller().view()->alertBox() && controller().view()->alertBox()->isVisible(); }));
    EXPECT_EQ(controller().view()->alertBox()->text(), "The exported video can’t be found.");
    // Still the one from the first half: the script never reached the workspace.
    EXPECT_EQ(workspace.opened.size(), 1u);
}

TEST_F(RecordingsWindowHostTest, TheEmptyWindowShowsItsWholeMessageAtAnyWidth) {
    const auto grabScreenRect = [](const QRect& r) {
        // Handles pending events first, so that a resize or repaint is on the screen before it is
        // read.
        QCoreApplication::processEvents();
        return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    keepScreenshot(grabScreenRect(QRect(window()->mapToGlobal(QPoint(0, 0)), window()->size())), QStringLiteral("recordings"));
    settle();   // the window's first pictures may still be written into the folders
    for (const char* name : {"A", "B", "C", "D", "E"}) fs::remove_all(folder(name).url);
    // The folders were removed behind the library's back; the window learns that it is empty
    // through this reload.
    awaitVoid(library->reload());
    auto* text = window()->findChild<QLabel*>(QStringLiteral("emptyDescription"));
    ASSERT_TRUE(text);
    ASSERT_TRUE(pumpUntil([&] { return text->isVisible(); }));
    // The shortcut is the text the fixture's shortcutText service returns, and the button's
    // picture is embedded in the message.
    EXPECT_TRUE(text->text().startsWith("To record your screen, press Ctrl+Alt+R or click <img src=\"data:image/png;base64,"));

    const int lineSpacing = text->fontMetrics().lineSpacing();
    for (int width : {window()->minimumWidth(), 900}) {
        SCOPED_TRACE(width);
        window()->resize(width, window()->height());
        // The label's required height changes with its width, so the wait is for the new width and
        // for enough height at that width.
        ASSERT_TRUE(pumpUntil([&] { return window()->width() == width && text->height() >= text->heightForWidth(text->width()); }))
            << "the message got " << text->height() << " of the " << text->heightForWidth(text->width()) << " pixels it needs";
        // Adding half a line rounds to the nearest count: with a spacing of 20 and a height of 45,
        // (45 + 10) / 20 gives 2 lines.
        const int lines = (text->heightForWidth(text->width()) + lineSpacing / 2) / lineSpacing;
        EXPECT_GE(lines, 2) << "the message wraps";
        int firstInk = -1, lastInk = -1;
        const bool whole = pumpUntil([&] {
            std::tie(firstInk, lastInk) = inkRows(grabScreenRect(QRect(text->mapToGlobal(QPoint(0, 0)), text->size())));
            // The ink has to span more than all lines but one. With 3 lines of 20 pixels that is
            // over 40 rows, which text cut off after the second line doesn't reach.
            return firstInk >= 0 && lastInk - firstInk + 1 > (lines - 1) * lineSpacing;
        });
        EXPECT_TRUE(whole) << "ink over " << lastInk - firstInk + 1 << " rows for " << lines << " lines of " << lineSpacing;
        keepScreenshot(grabScreenRect(QRect(window()->mapToGlobal(QPoint(0, 0)), window()->size())),
                       QStringLiteral("recordings-empty-%1").arg(width));
    }
}
