#pragma once
// Where exported movies go: the folder the user chose, or the standard folder (the recordings
// folder in use, else the user's videos folder). Folders are compared by their canonical path
// components (links resolved, "." and ".." gone), so a folder reached through a link or a
// detour is the same folder. A value; the chooser runs on the GUI thread, the rest anywhere.

#include "export/ExportFileName.h"
#include "export/ExportFolderBookmark.h"
#include "library/FolderChooser.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <optional>

class QWidget;

namespace norvale {

struct ExportFolder {
    std::filesystem::path url;
    bool isCustom = false;   // chosen by the user, not the standard folder
    friend bool operator==(const ExportFolder&, const ExportFolder&) = default;

    // Folder access for the time a search or a write runs. Linux needs no grant, so starting
    // always succeeds; the pairing is kept so that every writer says when it starts and stops.
    struct Access {
        std::filesystem::path url;
        bool isAccessing = false;
        explicit Access(const ExportFolder& folder);
        void stop();
    };

    // The recordings folder in use, else the XDG videos folder of the user's home.
    static std::filesystem::path standardURL();
    // A chosen resolution gives that folder, custom; standard and unavailable the standard one.
    static ExportFolder fromResolution(const ExportFolderBookmark::Resolution& resolution);
    // Remembers `url` (ExportFolderBookmark::save without a root) and gives the folder to use.
    static platform::Expected<ExportFolder, ExportFolderError> save(const std::filesystem::path& url, AppSettings& settings);

    // Asks the user for a folder through `chooser`, window-modal on `window` when given. Saves
    // nothing. None when the user cancelled.
    static QCoro::Task<std::optional<std::filesystem::path>> choose(FolderChooser& chooser,
                                                                    std::optional<std::filesystem::path> startingAt,
                                                                    QWidget* window);
    static FolderChoiceRequest choiceRequest(std::optional<std::filesystem::path> startingAt, QWidget* window);

    static QString sanitisedFileName(const QString& text, const QString& fallback) {
        return norvale::sanitisedFileName(text, fallback);
    }
    // Whether anything (a dangling link too) is named `name` in `folder`.
    static bool fileExists(const QString& name, const std::filesystem::path& folder);
    // freeFileName with ".mp4" over fileExists in `folder`; no extension on the result.
    static QString freeMovieName(const QString& base, const std::filesystem::path& folder);
};

// Whether both name the same folder once made canonical.
bool isSameFolder(const std::filesystem::path& a, const std::filesystem::path& b);
// False when `url` is `folder` or lies inside it, once both are made canonical.
bool isOutside(const std::filesystem::path& url, const std::filesystem::path& folder);

}  // namespace norvale
