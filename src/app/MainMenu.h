#pragma once
// The application's menus for its ordinary windows. This desktop has no global menu bar, so
// the editor, recordings and settings windows each get a menu bar of their own from here: the
// application menu (About, Settings…, Quit), File, Edit, View, Window and Help. Items carry a
// MenuCommand and go to the responder chain (MenuResponder.h) of the window they belong to;
// they are validated each time their menu is about to show and again when they are triggered,
// so a shortcut never acts on a command the chain refuses. The File menu switches the global
// shortcuts it lists off while it is open. GUI thread only.
//
//   MainMenu menus({openRecent.menu(), &appCommands});
//   menus.install(editorWindow);   // a QMainWindow gets it as its menu bar

#include "app/HotkeyPausingMenuDelegate.h"
#include "app/MenuResponder.h"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;

namespace norvale {

namespace platform {
class GlobalShortcuts;
}

// The standard About box: the application's name and version.
void showAboutBox(QWidget* parent, const QString& name);

class MainMenu final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        QMenu* openRecentMenu = nullptr;           // not owned; every File menu shows it
        MenuResponder* application = nullptr;      // not owned; the end of every chain
        // Not owned; null: the process's shortcut facility.
        platform::GlobalShortcuts* shortcuts = nullptr;
        // The updater's "Check for Updates…" item, or null; not owned, shared by every bar.
        QAction* checkForUpdatesItem = nullptr;
        // Shows files selected in the file manager; none: "Show in File Manager" stays off.
        std::function<void(const std::vector<std::filesystem::path>&)> revealInFileManager;
        // The application's name in its menu; empty: "Norvale".
        QString applicationName;
    };

    explicit MainMenu(Dependencies dependencies, QObject* parent = nullptr);
    ~MainMenu() override;

    // Builds a menu bar for `window` and installs it (a QMainWindow's menu bar, else its
    // layout's menu bar, else a child at the top). The bar belongs to the window.
    QMenuBar* install(QWidget* window);
    // The same menus in a bar of their own (not installed anywhere), for tests and callers
    // that place it themselves. `window` is the window whose chain the items go to.
    QMenuBar* build(QWidget* window);

    QString applicationName() const;
    // The command of an item this menu made, or none.
    static std::optional<MenuCommand> command(const QAction* item);
    // The responder that would take `command` for items of `window` now, or null.
    MenuResponder* target(MenuCommand command, QWidget* window) const;
    // Enables (and retitles) every item of `menu` as its responders say.
    void validate(QMenu* menu, QWidget* window) const;

private:
    class WindowResponder;
    class TextResponder;
    QMenu* addMenu(QMenuBar* bar, const QString& title);
    QAction* addItem(QMenu* menu, QWidget* window, const QString& title, MenuCommand command,
                     QList<QKeySequence> shortcuts = {});
    void trigger(MenuCommand command, QWidget* window) const;

    const Dependencies m_deps;
    platform::GlobalShortcuts& m_shortcuts;
    HotkeyPausingMenuDelegate m_fileMenuDelegate;   // shared by every File menu
    // The standard answers; target() points them at the window or field it asks about.
    const std::unique_ptr<WindowResponder> m_windowResponder;
    const std::unique_ptr<TextResponder> m_textResponder;
};

}  // namespace norvale
