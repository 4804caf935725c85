#pragma once
// Whether the launcher application that can host our extension is installed, and opening the
// extension's page in its store. The launcher is known by the desktop-file id of the embedded
// app info, looked for in the XDG application folders; with no id (this desktop has no such
// launcher) it is never installed and the settings row that offers it stays hidden. One per
// settings window; GUI thread only.

#include "app/AppInfo.h"

#include <QObject>
#include <QUrl>

#include <functional>

namespace norvale {

class LauncherExtension : public QObject {
    Q_OBJECT
public:
    // `open` opens a URL on the desktop; by default through the desktop's URL handlers.
    explicit LauncherExtension(AppInfo info = AppInfo::embedded(), std::function<void(const QUrl&)> open = nullptr,
                               QObject* parent = nullptr);

    bool isLauncherInstalled() const { return m_isLauncherInstalled; }
    // Looks for the launcher again; observers hear only of a change.
    void refresh();
    // Opens the store page when its URL is valid; otherwise does nothing.
    void openStorePage();

signals:
    void isLauncherInstalledChanged(bool installed);

private:
    const AppInfo m_info;
    const std::function<void(const QUrl&)> m_open;
    bool m_isLauncherInstalled = false;
};

}  // namespace norvale
