// The launcher check: found through a desktop file in the XDG application folders, observers
// told once per change, and the store page opened only for a valid URL.

#include "app/LauncherExtension.h"

#include <QFile>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace norvale;

// Drives LauncherExtension with chosen AppInfo values and a callback that records URLs in place of
// opening them. The installed state is read after refresh(), which looks for the desktop file;
// openStorePage() depends on the URL and works whether or not the launcher is installed.
TEST(LauncherExtensionTest, TheShippedInfoNamesNoLauncher) {
    EXPECT_EQ(AppInfo::embedded(), (AppInfo{"", "", {QStringLiteral("norvale")}, {}, {}}));
    std::vector<QUrl> opened;
    LauncherExtension launcher(AppInfo::embedded(), [&](const QUrl& u) { opened.push_back(u); });
    launcher.refresh();
    EXPECT_FALSE(launcher.isLauncherInstalled());
    launcher.openStorePage();
    EXPECT_TRUE(opened.empty());
}

TEST(LauncherExtensionTest, FollowsTheLaunchersDesktopFile) {
    QTemporaryDir home;
    // Set before the first refresh(), so the user's application folder is the temporary one in
    // which the steps create and remove the file.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    std::vector<QUrl> opened;
    LauncherExtension launcher({"org.example.Launcher.desktop", "launcher://extensions/norvale", {}, {}, {}},
                               [&](const QUrl& u) { opened.push_back(u); });
    int notifications = 0;
    QObject::connect(&launcher, &LauncherExtension::isLauncherInstalledChanged, [&](bool) { ++notifications; });

    struct Step { const char* name; bool installFile; bool installed; int notifications; };
    // The last number is a running total: 0 while nothing changes from the initial state, 1 once
    // the file exists, still 1 when it is written again, 2 after its removal.
    const Step steps[] = {
        {"not installed", false, false, 0},
        {"installed, the settings shown again", true, true, 1},
        {"the same result twice", true, true, 1},
        {"removed", false, false, 2},
    };
    const QString file = home.path() + "/applications/org.example.Launcher.desktop";
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.installFile) {
            QDir().mkpath(home.path() + "/applications");
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // The QFile closes at the end of this branch, so the text is on disk before refresh()
            // looks.
            f.write("[Desktop Entry]\nType=Application\nName=Launcher\nExec=launcher\n");
        } else {
            QFile::remove(file);
        }
        launcher.refresh();
        EXPECT_EQ(launcher.isLauncherInstalled(), s.installed);
        EXPECT_EQ(notifications, s.notifications);
    }

    launcher.openStorePage();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("launcher://extensions/norvale"));

    // An id that is a path is not looked up; a URL without a scheme is not opened.
    LauncherExtension odd({"../applications/org.example.Launcher.desktop", "not a url", {}, {}, {}},
                          [&](const QUrl& u) { opened.push_back(u); });
    odd.refresh();
    odd.openStorePage();
    EXPECT_FALSE(odd.isLauncherInstalled());
    // Both launchers append to the same list, so a size still at 1 means the second opened
    // nothing.
    EXPECT_EQ(opened.size(), 1u);
}
