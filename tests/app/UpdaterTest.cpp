// The updater over a scripted update framework: made only with an update key, refusing
// scheduled checks during a take, and its menu items retitled while an update waits.

#include "app/Updater.h"

#include <QAction>

#include <gtest/gtest.h>

using namespace norvale;

namespace {

// Kept apart from the framework because each updater owns its framework through a unique_ptr; the
// tests read the counts and the delegate here instead of reaching into the updater.
struct FrameworkLog {
    int starts = 0;
    int checks = 0;
    Updater* delegate = nullptr;
};

class ScriptedFramework final : public UpdateFramework {
public:
    // The log is held by reference, so each test declares it before the updater and it is
    // destroyed after it.
    explicit ScriptedFramework(FrameworkLog& log) : m_log(log) {}
    void start(Updater& delegate) override {
        ++m_log.starts;
        m_log.delegate = &delegate;
    }
    void checkForUpdates() override { ++m_log.checks; }

private:
    FrameworkLog& m_log;
};

}  // namespace

TEST(UpdaterTest, IsMadeOnlyWithAnUpdateKey) {
    struct Case {
        const char* name;
        QString key;
        bool withFramework;
        bool made;
    };
    const Case cases[] = {
        {"the shipped facts have no key", AppInfo::embedded().updatePublicKey, true, false},
        {"an empty key", "", true, false},
        {"a key but no framework", "c2VjcmV0", false, false},
        {"a key and a framework", "c2VjcmV0", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameworkLog log;
        AppInfo info;
        info.updatePublicKey = c.key;
        Updater::MakeFramework make;
        // Without a framework, make stays an empty std::function, and the third row expects a null
        // updater from it even though a key is set.
        if (c.withFramework) make = [&] { return std::make_unique<ScriptedFramework>(log); };
        const std::unique_ptr<Updater> updater = Updater::makeIfConfigured(info, make);
        EXPECT_EQ(updater != nullptr, c.made);
        EXPECT_EQ(log.starts, c.made ? 1 : 0);   // started as soon as it is made
        if (updater) {
            // The framework must be given the very object the caller receives, since it keeps only
            // that address.
            EXPECT_EQ(log.delegate, updater.get());
        }
    }
}

TEST(UpdaterTest, RefusesScheduledChecksDuringATakeOnly) {
    FrameworkLog log;
    Updater updater(std::make_unique<ScriptedFramework>(log));
    bool idle = true;
    // Reads the local flag by reference, so each row below changes the answer without a new
    // updater.
    updater.mayCheckInBackground = [&] { return idle; };
    const UpdateCheckRefusal refused{3072, "A recording is in progress."};
    struct Case {
        const char* name;
        bool idle;
        UpdateCheckKind kind;
        std::optional<UpdateCheckRefusal> answer;
    };
    const Case cases[] = {
        {"scheduled while idle", true, UpdateCheckKind::scheduledBackground, std::nullopt},
        {"scheduled during a take", false, UpdateCheckKind::scheduledBackground, refused},
        {"asked by the user during a take", false, UpdateCheckKind::userInitiated, std::nullopt},
        {"information only during a take", false, UpdateCheckKind::informationOnly, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the second row is refused: it is both scheduled and during a take, and each of the
        // others lacks one of the two.
        idle = c.idle;
        EXPECT_EQ(updater.mayPerformUpdateCheck(c.kind), c.answer);
    }
    EXPECT_TRUE(updater.supportsGentleScheduledUpdateReminders());
    EXPECT_TRUE(updater.shouldHandleShowingScheduledUpdate(true));
    EXPECT_FALSE(updater.shouldHandleShowingScheduledUpdate(false));

    // Choosing the item during a take still checks.
    QAction* item = updater.makeMenuItem();
    // The last row left idle false, so this trigger does happen during a take.
    item->trigger();
    // A count of one also shows that none of the questions asked above started a check of its own.
    EXPECT_EQ(log.checks, 1);
    delete item;
}

TEST(UpdaterTest, AWaitingUpdateRetitlesEveryItemUntilTheSessionEnds) {
    FrameworkLog log;
    Updater updater(std::make_unique<ScriptedFramework>(log));
    // The test owns both items; declared after the updater, they are deleted before it.
    std::unique_ptr<QAction> mainMenuItem(updater.makeMenuItem());
    std::unique_ptr<QAction> statusMenuItem(updater.makeMenuItem());
    // Reads both items, so it must not be called once the status item is gone; the end of the test
    // reads the main item alone.
    auto titles = [&] { return std::vector<QString>{mainMenuItem->text(), statusMenuItem->text()}; };
    const std::vector<QString> check(2, "Check for Updates…");
    const std::vector<QString> waiting(2, "Update to Version 2.1…");
    EXPECT_EQ(titles(), check);
    EXPECT_TRUE(mainMenuItem->shortcut().isEmpty());

    updater.willHandleShowingUpdate(true, "2.1");   // the framework shows it itself
    EXPECT_EQ(titles(), check);
    updater.willHandleShowingUpdate(false, "2.1");   // a gentle reminder: ours to show
    EXPECT_EQ(titles(), waiting);
    updater.updateSessionWillFinish();
    EXPECT_EQ(titles(), check);

    // An item its menu deleted is dropped, not retitled.
    statusMenuItem.reset();
    // Only the main item is left to retitle, and the list of items must no longer hold the deleted
    // one's address.
    updater.willHandleShowingUpdate(false, "2.2");
    EXPECT_EQ(updater.menuItems(), std::vector<QAction*>{mainMenuItem.get()});
    EXPECT_EQ(mainMenuItem->text(), "Update to Version 2.2…");
}
