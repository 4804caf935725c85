#pragma once
// How the main menu's commands find who carries them out, in the manner of a responder chain:
// the focused widget and its ancestors up to its window (each either a MenuResponder itself or
// carrying one set with setMenuResponder), then the standard answers of text fields (editing)
// and of the window (close, minimise, zoom, full screen), then the application. The first one
// that responds to a command takes it: it decides whether the item is enabled (and may retitle
// it) and performs it. GUI thread only.

#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <vector>

class QAction;
class QWidget;

namespace norvale {

enum class MenuCommand {
    // Application.
    about, showSettings, quit,
    // File.
    newRecording, togglePause, renameRecording, showInFileManager, openExportedVideo, exportRecording, exportFrame,
    close,
    // Edit.
    undo, redo, cut, copy, paste, deleteSelection, selectAll,
    // View.
    zoomTimelineIn, zoomTimelineOut, zoomTimelineToFit, toggleFullScreen,
    // Window.
    minimize, zoom, showRecordings,
};

class MenuResponder {
public:
    virtual ~MenuResponder() = default;
    virtual bool responds(MenuCommand command) const = 0;
    // Whether the item is enabled now; may change the item's title ("Resume Recording").
    virtual bool validate(MenuCommand command, QAction& item) {
        (void)command;
        (void)item;
        return true;
    }
    virtual void perform(MenuCommand command) = 0;
    // For showInFileManager: the files to show. When it gives some, the menu shows them in the
    // file manager itself instead of calling perform().
    virtual std::vector<std::filesystem::path> filesToReveal() const { return {}; }
};

// Puts `responder` (not owned) into the chain at `widget`, for objects that are not widgets
// themselves (a window's controller). Null takes it out; do so before the responder goes.
void setMenuResponder(QWidget* widget, MenuResponder* responder);
MenuResponder* menuResponder(const QWidget* widget);

// A responder made of callbacks: a command responds when it has an action; it is enabled when
// it has no test or its test answers true. The application's commands are given this way.
class MenuCommands final : public MenuResponder {
public:
    struct Command {
        std::function<void()> perform;
        std::function<bool(QAction& item)> validate;   // none: always enabled
    };
    std::map<MenuCommand, Command> commands;

    bool responds(MenuCommand command) const override;
    bool validate(MenuCommand command, QAction& item) override;
    void perform(MenuCommand command) override;
};

}  // namespace norvale
