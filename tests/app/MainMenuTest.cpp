// The windows' menu bars: the menus and items in order with their keys, and the chain that
// validates and performs their commands (the focused widget's responder, text fields, the
// window, the application), on the offscreen platform.

#include "app/Hotkeys.h"
#include "app/MainMenu.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/GlobalShortcuts.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace norvale;

namespace {

// A timeline-like widget that answers the editor's commands.
class Timeline final : public QWidget, public MenuResponder {
public:
    // A command left out here passes to the next link of the chain. Zoom Out is left out, so with
    // this widget focused nobody answers it and its item is disabled.
    bool responds(MenuCommand c) const override {
        return c == MenuCommand::zoomTimelineIn || c == MenuCommand::exportRecording || c == MenuCommand::undo ||
               c == MenuCommand::showInFileManager;
    }
    // Answering a command and allowing it are separate: undo is claimed in responds() but refused
    // here while canUndo is false, so the Undo item is off although a responder was found.
    bool validate(MenuCommand c, QAction&) override { return c != MenuCommand::undo || canUndo; }
    void perform(MenuCommand c) override { performed.push_back(c); }
    // A fixed path that need not exist, because the tests only record what the reveal callback
    // receives.
    std::vector<std::filesystem::path> filesToReveal() const override { return {"/r/Sessions/a"}; }
    bool canUndo = false;
    std::vector<MenuCommand> performed;
};

// Flattens a menu into comparable strings. A separator becomes a dash and each key the action
// holds follows in brackets, so an item with two keys reads "Zoom In [Ctrl++] [Ctrl+=]". Keys of
// the global shortcuts are part of the title after a tab, not action shortcuts, so they appear as
// "New Recording\tCtrl+Alt+R" without brackets.
std::vector<QString> itemTexts(QMenu* menu) {
    std::vector<QString> texts;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            texts.push_back("—");
            continue;
        }
        QString text = a->text();
        for (const QKeySequence& k : a->shortcuts()) text += " [" + k.toString() + "]";
        texts.push_back(text);
    }
    return texts;
}

// Gives null when no menu has the title. Most callers use the result directly, so the title must
// match exactly, including the application name for the first menu.
QMenu* topMenu(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->actions())
        if (a->text() == title) return a->menu();
    return nullptr;
}

// Compares only the text before a tab, so "New Recording" finds "New Recording\tCtrl+Alt+R". The
// title is read at the time of the call: once validation has retitled an item, only its new title
// finds it.
QAction* item(QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions())
        if (a->text().section('\t', 0, 0) == title) return a;
    return nullptr;
}

// Supplies the application's end of the chain: three commands whose validators read plain members,
// so a test changes what is allowed by assigning recordingState or paused. Googletest makes a new
// fixture for each test, so counts and states don't carry over.
class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Declared before a test builds its MainMenu, whose recording items show these shortcuts'
        // keys.
        declareHotkeys(shortcuts);
        recordingState = "idle";
        app.commands[MenuCommand::newRecording] = {[this] { ++newRecordings; },
                                                   [this](QAction&) { return recordingState == "idle"; }};
        // A validator may rewrite the item it is given as well as decide whether it is enabled.
        // Here the title follows paused while the enabled state follows recordingState,
        // independently of each other.
        app.commands[MenuCommand::togglePause] = {[] {}, [this](QAction& item) {
                                                      item.setText(paused ? "Resume Recording" : "Pause Recording");
                                                      return recordingState == "recording";
                                                  }};
        // No validator means no condition: the command counts as allowed whenever it is answered.
        app.commands[MenuCommand::quit] = {[this] { ++quits; }, nullptr};
    }
    // Shows the menu's items as its opening would validate them.
    void open(QMenu* menu) {
        // Only the signal is sent, so no popup appears and validation has finished when this
        // returns. A test that needs the closed state back emits aboutToHide itself.
        emit menu->aboutToShow();
    }

    // Stands before shortcuts, which is built from it; members are destroyed in reverse, so it
    // also outlives them.
    platform::UserDefaults defaults;
    platform::GlobalShortcuts shortcuts{defaults};
    QMenu openRecent{"Open Recent"};
    MenuCommands app;
    std::string recordingState;
    bool paused = false;
    int newRecordings = 0, quits = 0;
};

}  // namespace

// Compares complete lists, so an item added, dropped, moved or given another key fails here. An
// empty application name falls back to "Norvale", and the name used also appears in the About and
// Quit items.
TEST_F(MainMenuTest, MenusAndItemsInOrder) {
    struct Case {
        const char* name;
        QString applicationName;
        bool withUpdater;
        QString title;
    };
    const Case cases[] = {
        {"no name given, no updater", "", false, "Norvale"},
        {"a name and an updater", "Renamed", true, "Renamed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the menus that receive its address, so it outlives them.
        QAction checkForUpdates("Check for Updates…");
        MainMenu menus({&openRecent, &app, &shortcuts, c.withUpdater ? &checkForUpdates : nullptr, {}, c.applicationName});
        QMainWindow window;
        QMenuBar* bar = menus.install(&window);
        EXPECT_EQ(window.menuBar(), bar);

        std::vector<QString> titles;
        for (QAction* a : bar->actions()) titles.push_back(a->text());
        EXPECT_EQ(titles, (std::vector<QString>{c.title, "File", "Edit", "View", "Window", "Help"}));

        // Without an updater the expected menu has five entries: About, separator, Settings,
        // separator, Quit. With one, its item comes second and makes six.
        std::vector<QString> application{"About " + c.title};
        if (c.withUpdater) application.push_back("Check for Updates…");
        for (const QString& t : {QString("—"), QString("Settings… [Ctrl+,]"), QString("—"), "Quit " + c.title + " [Ctrl+Q]"})
            application.push_back(t);
        EXPECT_EQ(itemTexts(topMenu(bar, c.title)), application);
        EXPECT_EQ(itemTexts(topMenu(bar, "File")),
                  (std::vector<QString>{"New Recording\tCtrl+Alt+R", "Pause Recording\tCtrl+Alt+P", "—", "Open Recent", "—",
                                        "Rename", "Show in File Manager [Ctrl+R]", "Open Exported Video", "—",
                                        "Export… [Ctrl+E]", "Export Frame… [Ctrl+Shift+E]", "—", "Close [Ctrl+W]"}));
        EXPECT_EQ(itemTexts(topMenu(bar, "Edit")),
                  (std::vector<QString>{"Undo [Ctrl+Z]", "Redo [Ctrl+Shift+Z]", "—", "Cut [Ctrl+X]", "Copy [Ctrl+C]",
                                        "Paste [Ctrl+V]", "Delete", "Select All [Ctrl+A]"}));
        // One Zoom In item carries both keys.
        EXPECT_EQ(itemTexts(topMenu(bar, "View")),
                  (std::vector<QString>{"Zoom In [Ctrl++] [Ctrl+=]", "Zoom Out [Ctrl+-]", "Zoom to Fit [Ctrl+0]", "—",
                                        "Enter Full Screen [F11]"}));
        EXPECT_EQ(itemTexts(topMenu(bar, "Window")),
                  (std::vector<QString>{"Minimize [Ctrl+M]", "Zoom", "—", "Recordings [Ctrl+Shift+O]"}));
        EXPECT_TRUE(topMenu(bar, "Help")->actions().isEmpty());
        // An empty menu has nothing to open, so its title in the bar is disabled too.
        EXPECT_FALSE(topMenu(bar, "Help")->menuAction()->isEnabled());
        // The very menu passed in is used, not a copy, so what its owner puts in it shows here.
        EXPECT_EQ(item(topMenu(bar, "File"), "Open Recent")->menu(), &openRecent);
    }
}

// Works in two passes: first each menu is opened and closed to check what validation enables for
// the focused widget, then items are triggered with their menus closed to check who performs them.
// The second pass runs in order, as later steps use the state left by earlier ones.
TEST_F(MainMenuTest, CommandsGoToTheFirstResponderThatTakesThem) {
    std::vector<std::vector<std::filesystem::path>> revealed;
    MainMenu menus({&openRecent, &app, &shortcuts, nullptr,
                    [&](const std::vector<std::filesystem::path>& files) { revealed.push_back(files); }, {}});
    // A plain widget, not a QMainWindow, so install() has to hang the bar on the layout instead.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* timeline = new Timeline;
    timeline->setFocusPolicy(Qt::StrongFocus);
    auto* field = new QLineEdit("title");
    layout->addWidget(timeline);
    layout->addWidget(field);
    QMenuBar* bar = menus.install(&window);
    EXPECT_EQ(layout->menuBar(), bar);
    window.show();
    // QApplication::focusWidget() gives a widget only inside the active window, and the chain
    // starts from the focus.
    QApplication::setActiveWindow(&window);
    QMenu* file = topMenu(bar, "File");
    QMenu* edit = topMenu(bar, "Edit");
    QMenu* view = topMenu(bar, "View");
    QMenu* windowMenu = topMenu(bar, "Window");
    QMenu* application = topMenu(bar, "Norvale");

    struct Case {
        const char* name;
        QWidget* focus;
        QMenu* menu;
        QString item;
        bool enabled;
    };
    // Copy needs a selection and Paste needs text on the clipboard; without these two lines both
    // rows would be disabled.
    field->selectAll();
    QApplication::clipboard()->setText("pasted");
    const Case cases[] = {
        {"the timeline zooms", timeline, view, "Zoom In", true},
        {"nobody answers zoom out", timeline, view, "Zoom Out", false},
        {"the timeline exports", timeline, file, "Export…", true},
        {"the timeline refuses undo", timeline, edit, "Undo", false},
        {"not built yet: no settings window", timeline, application, "Settings…", false},
        {"not built yet: no recordings window", timeline, windowMenu, "Recordings", false},
        {"the application starts a take while idle", timeline, file, "New Recording", true},
        {"pause only while recording", timeline, file, "Pause Recording", false},
        {"the window closes", timeline, file, "Close", true},
        {"the standard about box", timeline, application, "About Norvale", true},
        {"show in file manager through the timeline", timeline, file, "Show in File Manager", true},
        {"the field copies its selection", field, edit, "Copy", true},
        {"the field pastes", field, edit, "Paste", true},
        {"the field has nothing to undo", field, edit, "Undo", false},
        {"the field does not export", field, file, "Export…", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.focus->setFocus();
        // Stops at once if the focus did not move, since the row would then test the wrong
        // responder.
        ASSERT_EQ(QApplication::focusWidget(), c.focus);
        open(c.menu);
        QAction* a = item(c.menu, c.item);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->isEnabled(), c.enabled);
        emit c.menu->aboutToHide();
        EXPECT_TRUE(a->isEnabled());   // closed, its shortcut reaches the chain again
    }

    // Performing: the timeline's command, the reveal, the field's edit, the application's.
    timeline->setFocus();
    // trigger() does nothing on a disabled action. These menus are closed and their items enabled,
    // so it is the chain that decides now.
    item(view, "Zoom In")->trigger();
    item(file, "Export…")->trigger();
    item(edit, "Undo")->trigger();   // refused at trigger time, though enabled while closed
    EXPECT_EQ(timeline->performed, (std::vector<MenuCommand>{MenuCommand::zoomTimelineIn, MenuCommand::exportRecording}));
    item(file, "Show in File Manager")->trigger();
    EXPECT_EQ(revealed, (std::vector<std::vector<std::filesystem::path>>{{"/r/Sessions/a"}}));
    item(file, "New Recording")->trigger();
    recordingState = "recording";
    item(file, "New Recording")->trigger();   // refused: a take runs
    EXPECT_EQ(newRecordings, 1);
    field->setFocus();
    field->selectAll();
    // The clipboard held "pasted" until here, so reading "title" from it proves that the cut
    // reached the field.
    item(edit, "Cut")->trigger();
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(QApplication::clipboard()->text(), "title");

    // The application retitles Pause while validating.
    paused = true;
    // recordingState is still "recording" from the step above, so the validator enables the item
    // while paused changes its title.
    open(file);
    EXPECT_EQ(item(file, "Resume Recording")->isEnabled(), true);
    emit file->aboutToHide();

    // Full screen from the View menu, retitled while full screen; Zoom and Minimize then off.
    item(view, "Enter Full Screen")->trigger();
    EXPECT_TRUE(window.isFullScreen());
    open(view);
    // Found by its new title, which stays after the menu closes, so the trigger below can use it
    // too.
    EXPECT_TRUE(item(view, "Exit Full Screen"));
    emit view->aboutToHide();
    open(windowMenu);
    EXPECT_FALSE(item(windowMenu, "Zoom")->isEnabled());
    emit windowMenu->aboutToHide();
    item(view, "Exit Full Screen")->trigger();
    EXPECT_FALSE(window.isFullScreen());

    item(application, "Quit Norvale")->trigger();
    EXPECT_EQ(quits, 1);
    // Comes last because it hides the window that the steps above need.
    item(file, "Close")->trigger();
    EXPECT_FALSE(window.isVisible());
}

// The focused timeline answers the command and names a file, yet the item is off because the menus
// were made with an empty reveal callback. The same timeline enables it in the test above, where a
// callback is given.
TEST_F(MainMenuTest, ShowInFileManagerNeedsTheRevealAndAResponder) {
    MainMenu menus({&openRecent, &app, &shortcuts, nullptr, {}, {}});
    QWidget window;
    auto* timeline = new Timeline;
    (new QVBoxLayout(&window))->addWidget(timeline);
    QMenu* file = topMenu(menus.install(&window), "File");
    window.show();
    QApplication::setActiveWindow(&window);
    timeline->setFocus();
    open(file);
    EXPECT_FALSE(item(file, "Show in File Manager")->isEnabled());

    // A responder set on a plain widget stands in the chain like one that is a widget.
    MenuCommands editor;
    editor.commands[MenuCommand::renameRecording] = {[] {}, nullptr};
    // The focus stays on the timeline, which does not answer Rename, so the search goes on to the
    // window and finds this responder there.
    setMenuResponder(&window, &editor);
    open(file);
    EXPECT_TRUE(item(file, "Rename")->isEnabled());
    // Null takes the responder away again. Validation runs on opening, so the menu is opened once
    // more to see the change.
    setMenuResponder(&window, nullptr);
    open(file);
    EXPECT_FALSE(item(file, "Rename")->isEnabled());
}
