// The Open Recent menu over a real library in a temporary folder and in-memory settings: rows
// in the stored order, names of deleted sessions skipped but kept, Clear Menu.

#include "app/OpenRecentMenu.h"
#include "app/RecentList.h"
#include "library/RecordingLibrary.h"
#include "platform/core/UserDefaults.h"
#include "recording/support/RecordingFakes.h"
#include "session/AppSettings.h"
#include "support/EventLoop.h"

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace norvale;
namespace fs = std::filesystem;
using norvale::testing::awaitVoid;
using norvale::testing::pumpUntil;

namespace {

class OpenRecentMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::path(m_dir.path().toStdString());
        fs::create_directories(root / "Sessions");
        library = std::make_unique<RecordingLibrary>(thumbnails, root, [](const SessionFolder&) { return false; });
    }
    void TearDown() override {
        menu.reset();
        pumpUntil([this] { return thumbnails.gate().running() == 0 && thumbnails.gate().waiting() == 0; });
        // Cancelled picture loads resume on the event loop, to end.
        QCoreApplication::processEvents();
    }
    SessionFolder add(const std::string& name, int day, std::optional<double> duration) {
        const SessionFolder folder{root / "Sessions" / name};
        fs::create_directories(folder.url);
        SessionManifest m;
        m.createdAt = std::chrono::sys_days(std::chrono::year(2026) / 3 / day) + std::chrono::hours(9);
        m.status = SessionManifest::Status::finalised;
        m.title = name;
        m.duration = duration;
        EXPECT_TRUE(m.write(folder));
        return folder;
    }
    std::vector<QString> texts() const {
        std::vector<QString> t;
        for (QAction* a : menu->menu()->actions()) t.push_back(a->isSeparator() ? "—" : a->text());
        return t;
    }

    QTemporaryDir m_dir;
    fs::path root;
    RecordingThumbnails thumbnails;
    std::unique_ptr<RecordingLibrary> library;
    platform::UserDefaults defaults;
    AppSettings settings{defaults};
    std::unique_ptr<OpenRecentMenu> menu;
};

}  // namespace

TEST_F(OpenRecentMenuTest, ShowsTheStoredRecordingsAndClears) {
    const SessionFolder a = add("alpha", 1, 65);
    add("beta", 2, std::nullopt);
    awaitVoid(library->reload());
    menu = std::make_unique<OpenRecentMenu>(*library, settings);
    EXPECT_EQ(menu->menu()->title(), "Open Recent");
    std::vector<SessionFolder> opened;
    menu->onOpen = [&](const SessionFolder& f) { opened.push_back(f); };

    // With an empty list: only a disabled Clear Menu.
    emit menu->menu()->aboutToShow();
    EXPECT_EQ(texts(), std::vector<QString>{"Clear Menu"});
    EXPECT_FALSE(menu->menu()->actions().back()->isEnabled());

    // Opening editors puts their names first; a deleted session's name is skipped, not dropped.
    std::vector<std::string> list;
    for (const char* name : {"alpha", "gone", "beta"}) list = recentList(SessionFolder{root / "Sessions" / name}, list);
    settings.setRecentlyOpenedRecordings(list);
    emit menu->menu()->aboutToShow();
    EXPECT_EQ(texts(), (std::vector<QString>{"beta", "alpha", "—", "Clear Menu"}));
    EXPECT_TRUE(menu->menu()->actions().back()->isEnabled());
    const QString alphaDate = library->recording(a)->dateText;
    EXPECT_EQ(menu->menu()->actions()[1]->toolTip(), alphaDate + " · 1:05");
    EXPECT_EQ(menu->menu()->actions()[0]->toolTip(), library->recordings()[0].dateText);   // no duration
    EXPECT_EQ(settings.recentlyOpenedRecordings(), (std::vector<std::string>{"beta", "gone", "alpha"}));

    menu->menu()->actions()[1]->trigger();
    menu->openRecording(2);   // out of range
    EXPECT_EQ(opened, std::vector<SessionFolder>{a});

    // Clear Menu empties the stored list; the next opening shows only the disabled item.
    menu->menu()->actions().back()->trigger();
    EXPECT_TRUE(settings.recentlyOpenedRecordings().empty());
    emit menu->menu()->aboutToShow();
    EXPECT_EQ(texts(), std::vector<QString>{"Clear Menu"});
    EXPECT_FALSE(menu->menu()->actions().back()->isEnabled());
}
