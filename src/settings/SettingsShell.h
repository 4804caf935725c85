#pragma once
// What the application shell lends the settings window: camera and microphone access with the
// shell's access rows, the launcher check behind the Recording pane's last row, and the
// application's menu bar. The shell
// implements it over its permissions model and launcher check; tests script it. GUI thread.

#include <QObject>

class QWidget;

namespace norvale {

class SettingsShell : public QObject {
    Q_OBJECT
public:
    enum class Access { microphone, camera };

    using QObject::QObject;

    virtual bool isAccessGranted(Access access) const = 0;
    // The shell's row for missing access: nothing while it is granted, otherwise a way to get it.
    // Null when the shell has no such row.
    virtual QWidget* makeAccessRow(Access access, QWidget* parent) = 0;

    virtual bool isLauncherInstalled() const = 0;
    virtual void refreshLauncher() = 0;
    virtual void openLauncherStorePage() = 0;

    // Gives `window` the application's menu bar at its top; a shell without menus gives none.
    virtual void installMenuBar(QWidget* window) { (void)window; }

signals:
    void accessChanged();
    void launcherChanged();
};

}  // namespace norvale
