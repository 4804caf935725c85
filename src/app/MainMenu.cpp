/*
 * Builds a menu bar for a window, marks the items it makes with a command, and routes each command
 * to whoever answers for it at that moment. Opening a menu runs validate(), which asks target()
 * for a responder per item and lets it enable or retitle the item. Choosing an item or pressing
 * its key runs trigger(), which looks the responder up afresh and asks it once more before acting.
 * The two built-in responders are shared by the windows served here: target() points them at a
 * widget just before it returns them, so use an answer before calling target() again.
 */
#include "app/MainMenu.h"

#include "app/Hotkeys.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/GlobalShortcuts.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace norvale {

namespace {

// addItem() writes this dynamic property and command() reads it; items added from outside, such as
// the updater's, are not given it here.
constexpr const char* kCommandProperty = "norvaleMenuCommand";

// Limits what a text field may claim: other commands pass it by and go on up the chain even while
// it has the focus.
bool isEditing(MenuCommand c) {
    switch (c) {
    case MenuCommand::undo:
    case MenuCommand::redo:
    case MenuCommand::cut:
    case MenuCommand::copy:
    case MenuCommand::paste:
    case MenuCommand::deleteSelection:
    case MenuCommand::selectAll: return true;
    default: return false;
    }
}

// The text field inside a spin box stands for it.
QLineEdit* lineEditOf(QWidget* w) {
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit;
    // A spin box keeps its line edit as a child and has no public accessor for it, hence the
    // search.
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) return spin->findChild<QLineEdit*>();
    return nullptr;
}

}  // namespace

// The box is modal: the call returns once the user has closed it.
void showAboutBox(QWidget* parent, const QString& name) {
    QMessageBox::about(parent, QStringLiteral("About ") + name,
                       name + QLatin1Char(' ') + QCoreApplication::applicationVersion());
}

// The window's own answers: close, minimise, zoom (maximise) and full screen; and the standard
// About box when the application has none of its own.
class MainMenu::WindowResponder final : public MenuResponder {
public:
    // Set by target() before each question; it turns null by itself when the window is destroyed.
    QPointer<QWidget> window;
    QString applicationName;

    // False once the window is gone. That lets validate() and perform() use the pointer unchecked,
    // so call them only after this has answered true.
    bool responds(MenuCommand c) const override {
        return window && (c == MenuCommand::close || c == MenuCommand::minimize || c == MenuCommand::zoom ||
                          c == MenuCommand::toggleFullScreen || c == MenuCommand::about);
    }
    bool validate(MenuCommand c, QAction& item) override {
        const bool fullScreen = window->isFullScreen();
        switch (c) {
        case MenuCommand::toggleFullScreen:
            item.setText(fullScreen ? QStringLiteral("Exit Full Screen") : QStringLiteral("Enter Full Screen"));
            return true;
        // A full-screen window has to leave that state first; until then both items are off.
        case MenuCommand::minimize:
        case MenuCommand::zoom: return !fullScreen;
        default: return true;
        }
    }
    void perform(MenuCommand c) override {
        switch (c) {
        case MenuCommand::about: showAboutBox(window, applicationName); break;
        // close() goes through the window's closeEvent(), which may still refuse.
        case MenuCommand::close: window->close(); break;
        case MenuCommand::minimize: window->showMinimized(); break;
        case MenuCommand::zoom: window->isMaximized() ? window->showNormal() : window->showMaximized(); break;
        case MenuCommand::toggleFullScreen:
            // Flipping this one bit keeps the others: a maximised window that enters full screen
            // carries both flags and is maximised again when it leaves.
            window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
            break;
        default: break;
        }
    }
};

// The editing commands of Qt's text fields.
class MainMenu::TextResponder final : public MenuResponder {
public:
    QPointer<QWidget> field;

    // The const_cast only serves lineEditOf()'s signature; nothing is modified.
    static bool isTextField(const QWidget* w) {
        return lineEditOf(const_cast<QWidget*>(w)) || qobject_cast<const QTextEdit*>(w) ||
               qobject_cast<const QPlainTextEdit*>(w);
    }
    bool responds(MenuCommand c) const override { return field && isEditing(c); }
    bool validate(MenuCommand c, QAction&) override {
        // Line edits and spin boxes are settled in this block; the multi-line editors keep their
        // state in a document and a cursor and follow below.
        if (QLineEdit* e = lineEditOf(field)) {
            const bool writable = !e->isReadOnly();
            switch (c) {
            case MenuCommand::undo: return writable && e->isUndoAvailable();
            case MenuCommand::redo: return writable && e->isRedoAvailable();
            // Hidden text, as in a password field, must not reach the clipboard, so cut and copy
            // need the Normal echo mode; delete is held to the same test.
            case MenuCommand::cut:
            case MenuCommand::deleteSelection: return writable && e->hasSelectedText() && e->echoMode() == QLineEdit::Normal;
            case MenuCommand::copy: return e->hasSelectedText() && e->echoMode() == QLineEdit::Normal;
            case MenuCommand::paste: return writable && !QApplication::clipboard()->text().isEmpty();
            case MenuCommand::selectAll: return !e->text().isEmpty();
            default: return false;
            }
        }
        // These defaults refuse everything, so a field of neither type gets no command: empty
        // stays true, which keeps Select All off too.
        bool writable = false, undo = false, redo = false, selection = false, empty = true;
        if (auto* t = qobject_cast<QTextEdit*>(field)) {
            writable = !t->isReadOnly();
            undo = t->document()->isUndoAvailable();
            redo = t->document()->isRedoAvailable();
            selection = t->textCursor().hasSelection();
            empty = t->document()->isEmpty();
        } else if (auto* p = qobject_cast<QPlainTextEdit*>(field)) {
            writable = !p->isReadOnly();
            undo = p->document()->isUndoAvailable();
            redo = p->document()->isRedoAvailable();
            selection = p->textCursor().hasSelection();
            empty = p->document()->isEmpty();
        }
        switch (c) {
        case MenuCommand::undo: return writable && undo;
        case MenuCommand::redo: return writable && redo;
        case MenuCommand::cut:
        case MenuCommand::deleteSelection: return writable && selection;
        case MenuCommand::copy: return selection;
        case MenuCommand::paste: return writable && !QApplication::clipboard()->text().isEmpty();
        case MenuCommand::selectAll: return !empty;
        default: return false;
        }
    }
    void perform(MenuCommand c) override {
        if (QLineEdit* e = lineEditOf(field)) {
            switch (c) {
            case MenuCommand::undo: e->undo(); break;
            case MenuCommand::redo: e->redo(); break;
            case MenuCommand::cut: e->cut(); break;
            case MenuCommand::copy: e->copy(); break;
            case MenuCommand::paste: e->paste(); break;
            // With no selection del() would remove the character after the cursor; validate() asks
            // for a selection first, so the command does not get that far.
            case MenuCommand::deleteSelection: e->del(); break;
            case MenuCommand::selectAll: e->selectAll(); break;
            default: break;
            }
            return;
        }
        // QTextEdit and QPlainTextEdit share no base class that has these slots, so a generic
        // lambda is instantiated for each.
        auto run = [c](auto* t) {
            switch (c) {
            case MenuCommand::undo: t->undo(); break;
            case MenuCommand::redo: t->redo(); break;
            case MenuCommand::cut: t->cut(); break;
            case MenuCommand::copy: t->copy(); break;
            case MenuCommand::paste: t->paste(); break;
            // textCursor() returns a copy, but removing through it edits the document itself, so
            // the cursor need not be set back.
            case MenuCommand::deleteSelection: t->textCursor().removeSelectedText(); break;
            case MenuCommand::selectAll: t->selectAll(); break;
            default: break;
            }
        };
        if (auto* t = qobject_cast<QTextEdit*>(field)) run(t);
        else if (auto* p = qobject_cast<QPlainTextEdit*>(field)) run(p);
    }
};

// Members are initialised in the order they are declared: m_deps takes over the argument first, so
// the later ones read m_deps and not the moved-from parameter, and the delegate needs m_shortcuts
// bound before it.
MainMenu::MainMenu(Dependencies deps, QObject* parent)
    : QObject(parent),
      m_deps(std::move(deps)),
      m_shortcuts(m_deps.shortcuts ? *m_deps.shortcuts : platform::GlobalShortcuts::shared()),
      m_fileMenuDelegate(m_shortcuts, {kToggleRecordingShortcut, kTogglePauseShortcut}),
      m_windowResponder(std::make_unique<WindowResponder>()),
      m_textResponder(std::make_unique<TextResponder>()) {
    m_windowResponder->applicationName = applicationName();
}

// Defined here because unique_ptr can destroy the two nested responders only where their classes
// are complete.
MainMenu::~MainMenu() = default;

QString MainMenu::applicationName() const {
    return m_deps.applicationName.isEmpty() ? QStringLiteral("Norvale") : m_deps.applicationName;
}

std::optional<MenuCommand> MainMenu::command(const QAction* item) {
    const QVariant value = item->property(kCommandProperty);
    // Validity is the test, not the number: about is the first enumerator and is stored as 0.
    if (!value.isValid()) return std::nullopt;
    return static_cast<MenuCommand>(value.toInt());
}

// Walks from the innermost widget outwards and returns the first taker. A taker that then refuses
// in validate() still ends the search: with the focus in a line edit that has nothing to undo,
// Undo is disabled and is not passed on to a responder further out.
MenuResponder* MainMenu::target(MenuCommand c, QWidget* window) const {
    // The focused widget and its ancestors, when the focus lies in this window; else the window.
    QWidget* focus = QApplication::focusWidget();
    QWidget* w = focus && focus->window() == window ? focus : window;
    // The walk ends after the top-level widget, so a dialog's commands do not reach the window
    // that owns the dialog.
    for (; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        // A cross-cast: a widget class may inherit MenuResponder beside QWidget. It is asked
        // before a responder set on the same widget, and both before the standard text answers, so
        // a field can replace its own editing commands.
        if (auto* r = dynamic_cast<MenuResponder*>(w); r && r->responds(c)) return r;
        if (MenuResponder* r = menuResponder(w); r && r->responds(c)) return r;
        if (TextResponder::isTextField(w) && isEditing(c)) {
            m_textResponder->field = w;
            return m_textResponder.get();
        }
    }
    m_windowResponder->window = window;
    // About turns the order round: the application is asked first and the window's standard box is
    // the fallback. For the other commands the window goes before the application.
    const bool about = c == MenuCommand::about;
    if (!about && m_windowResponder->responds(c)) return m_windowResponder.get();
    if (m_deps.application && m_deps.application->responds(c)) return m_deps.application;
    if (about && m_windowResponder->responds(c)) return m_windowResponder.get();
    return nullptr;
}

void MainMenu::validate(QMenu* menu, QWidget* window) const {
    NORVALE_ASSERT_MAIN_THREAD();
    for (QAction* item : menu->actions()) {
        const std::optional<MenuCommand> c = command(item);
        // Separators, submenus and items from outside carry no command, so their state is left as
        // it is.
        if (!c) continue;
        MenuResponder* r = target(*c, window);
        bool enabled = r && r->validate(*c, *item);
        // Needs both a responder's consent and a way to show files: without the callback the item
        // stays off even when a responder says yes.
        if (*c == MenuCommand::showInFileManager) enabled = enabled && m_deps.revealInFileManager;
        item->setEnabled(enabled);
    }
}

void MainMenu::trigger(MenuCommand c, QWidget* window) const {
    MenuResponder* r = target(c, window);
    if (!r) return;
    // A shortcut reaches here without the menu having shown: ask again.
    QAction probe;
    // The probe receives any new title in place of the real item and is then thrown away.
    if (!r->validate(c, probe)) return;
    if (c == MenuCommand::showInFileManager) {
        if (!m_deps.revealInFileManager) return;
        const std::vector<std::filesystem::path> files = r->filesToReveal();
        // An empty list means there is nothing for the menu to show itself, so control falls
        // through to the responder's perform().
        if (!files.empty()) {
            m_deps.revealInFileManager(files);
            return;
        }
    }
    r->perform(c);
}

QMenu* MainMenu::addMenu(QMenuBar* bar, const QString& title) {
    QMenu* menu = bar->addMenu(title);
    QWidget* window = bar->window();
    connect(menu, &QMenu::aboutToShow, this, [this, menu, window] { validate(menu, window); });
    // Closed, every item may take its shortcut again; the trigger asks the chain itself.
    connect(menu, &QMenu::aboutToHide, this, [menu] {
        // A disabled QAction ignores its shortcut. Paste, greyed while the clipboard was empty,
        // would otherwise keep Ctrl+V dead after text was copied, until the menu was opened again.
        for (QAction* item : menu->actions())
            if (command(item)) item->setEnabled(true);
    });
    return menu;
}

QAction* MainMenu::addItem(QMenu* menu, QWidget* window, const QString& title, MenuCommand c,
                           QList<QKeySequence> shortcuts) {
    QAction* item = menu->addAction(title);
    item->setProperty(kCommandProperty, static_cast<int>(c));
    if (!shortcuts.isEmpty()) item->setShortcuts(shortcuts);
    // Held weakly, since the connection hangs on this object and not on the window; a command for
    // a destroyed window is dropped.
    QPointer<QWidget> target(window);
    connect(item, &QAction::triggered, this, [this, c, target] {
        if (target) trigger(c, target);
    });
    return item;
}

QMenuBar* MainMenu::build(QWidget* window) {
    NORVALE_ASSERT_MAIN_THREAD();
    auto* bar = new QMenuBar(window);
    const QString name = applicationName();
    using K = QKeySequence;
    const auto ctrl = [](int key) { return QList<K>{K(Qt::CTRL | key)}; };
    const auto ctrlShift = [](int key) { return QList<K>{K(Qt::CTRL | Qt::SHIFT | key)}; };

    QMenu* app = addMenu(bar, name);
    addItem(app, window, QStringLiteral("About ") + name, MenuCommand::about);
    // addAction() does not take ownership of an existing action, so the same one can sit in
    // several bars.
    if (m_deps.checkForUpdatesItem) app->addAction(m_deps.checkForUpdatesItem);
    app->addSeparator();
    addItem(app, window, QStringLiteral("Settings…"), MenuCommand::showSettings, ctrl(Qt::Key_Comma));
    app->addSeparator();
    addItem(app, window, QStringLiteral("Quit ") + name, MenuCommand::quit, ctrl(Qt::Key_Q));

    QMenu* file = addMenu(bar, QStringLiteral("File"));
    // One delegate serves the File menu of each bar, so every new one has to be attached as it is
    // made.
    m_fileMenuDelegate.attach(file);
    // This item and the next get no key from addItem(); the shortcut facility is handed each with
    // the global shortcut it stands for.
    m_shortcuts.bindMenuItem(addItem(file, window, QStringLiteral("New Recording"), MenuCommand::newRecording),
                             kToggleRecordingShortcut);
    m_shortcuts.bindMenuItem(addItem(file, window, QStringLiteral("Pause Recording"), MenuCommand::togglePause),
                             kTogglePauseShortcut);
    file->addSeparator();
    if (m_deps.openRecentMenu) {
        // The submenu stays with its owner. Its separator is added with it, so leaving it out does
        // not put two separators in a row.
        file->addMenu(m_deps.openRecentMenu);
        file->addSeparator();
    }
    addItem(file, window, QStringLiteral("Rename"), MenuCommand::renameRecording);
    addItem(file, window, QStringLiteral("Show in File Manager"), MenuCommand::showInFileManager, ctrl(Qt::Key_R));
    addItem(file, window, QStringLiteral("Open Exported Video"), MenuCommand::openExportedVideo);
    file->addSeparator();
    addItem(file, window, QStringLiteral("Export…"), MenuCommand::exportRecording, ctrl(Qt::Key_E));
    addItem(file, window, QStringLiteral("Export Frame…"), MenuCommand::exportFrame, ctrlShift(Qt::Key_E));
    file->addSeparator();
    addItem(file, window, QStringLiteral("Close"), MenuCommand::close, ctrl(Qt::Key_W));

    QMenu* edit = addMenu(bar, QStringLiteral("Edit"));
    addItem(edit, window, QStringLiteral("Undo"), MenuCommand::undo, ctrl(Qt::Key_Z));
    addItem(edit, window, QStringLiteral("Redo"), MenuCommand::redo, ctrlShift(Qt::Key_Z));
    edit->addSeparator();
    addItem(edit, window, QStringLiteral("Cut"), MenuCommand::cut, ctrl(Qt::Key_X));
    addItem(edit, window, QStringLiteral("Copy"), MenuCommand::copy, ctrl(Qt::Key_C));
    addItem(edit, window, QStringLiteral("Paste"), MenuCommand::paste, ctrl(Qt::Key_V));
    addItem(edit, window, QStringLiteral("Delete"), MenuCommand::deleteSelection);
    addItem(edit, window, QStringLiteral("Select All"), MenuCommand::selectAll, ctrl(Qt::Key_A));

    QMenu* view = addMenu(bar, QStringLiteral("View"));
    // One visible item for both keys: "+" needs Shift on most layouts, "=" does not.
    addItem(view, window, QStringLiteral("Zoom In"), MenuCommand::zoomTimelineIn,
            {K(Qt::CTRL | Qt::Key_Plus), K(Qt::CTRL | Qt::Key_Equal)});
    addItem(view, window, QStringLiteral("Zoom Out"), MenuCommand::zoomTimelineOut, ctrl(Qt::Key_Minus));
    addItem(view, window, QStringLiteral("Zoom to Fit"), MenuCommand::zoomTimelineToFit, ctrl(Qt::Key_0));
    view->addSeparator();
    // Only the starting title; WindowResponder::validate() sets the fitting one when the menu
    // opens.
    addItem(view, window, QStringLiteral("Enter Full Screen"), MenuCommand::toggleFullScreen, {K(Qt::Key_F11)});

    QMenu* windows = addMenu(bar, QStringLiteral("Window"));
    addItem(windows, window, QStringLiteral("Minimize"), MenuCommand::minimize, ctrl(Qt::Key_M));
    // Acts on the window's size, unlike the zoom items under View, which send separate timeline
    // commands.
    addItem(windows, window, QStringLiteral("Zoom"), MenuCommand::zoom);
    windows->addSeparator();
    addItem(windows, window, QStringLiteral("Recordings"), MenuCommand::showRecordings, ctrlShift(Qt::Key_O));

    // Nothing to offer in it yet; kept in its place, but it does not open empty.
    QMenu* help = addMenu(bar, QStringLiteral("Help"));
    help->menuAction()->setEnabled(false);
    return bar;
}

QMenuBar* MainMenu::install(QWidget* window) {
    QMenuBar* bar = build(window);
    // build() has already made the bar a child of the window, so a plain widget without a layout
    // needs no further step.
    if (auto* main = qobject_cast<QMainWindow*>(window))
        main->setMenuBar(bar);
    else if (window->layout())
        window->layout()->setMenuBar(bar);
    return bar;
}

}  // namespace norvale
