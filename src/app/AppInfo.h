#pragma once
// Facts about the application that ship inside it (an embedded resource): the desktop-file id
// of the launcher application that can host our extension, the URL of the extension's page in
// the launcher's store (both empty while no such launcher exists on this desktop), and the URL
// schemes that the desktop file registers for the application, its name, and the key of a
// software-update framework (none: the application does not update itself).

#include <QString>
#include <QStringList>

namespace norvale {

struct AppInfo {
    QString launcherDesktopFileID;   // e.g. "org.example.Launcher.desktop"; empty: none
    QString launcherStorePageURL;    // empty: none
    QStringList urlSchemes;          // the first one carries URL commands; empty: none
    QString applicationName;         // empty or not text: none
    QString updatePublicKey;         // empty: no self-updater
    friend bool operator==(const AppInfo&, const AppInfo&) = default;

    // Read from the embedded resource; a missing or damaged resource gives empty fields.
    static AppInfo embedded();
};

}  // namespace norvale
