#pragma once
// Facts about the application that ship inside it (an embedded resource): the desktop-file id
// of the launcher application that can host our extension, and the URL of the extension's page
// in the launcher's store. Both are empty while no such launcher exists on this desktop.

#include <QString>

namespace norvale {

struct AppInfo {
    QString launcherDesktopFileID;   // e.g. "org.example.Launcher.desktop"; empty: none
    QString launcherStorePageURL;    // empty: none
    friend bool operator==(const AppInfo&, const AppInfo&) = default;

    // Read from the embedded resource; a missing or damaged resource gives empty fields.
    static AppInfo embedded();
};

}  // namespace norvale
