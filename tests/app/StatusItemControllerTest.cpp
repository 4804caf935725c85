// The status item's controller over a scripted view: the mode that follows the control bar,
// what each mode shows, the elapsed time on a manual clock, what a click does, and the recent
// recordings submenu over a real library in a temporary folder.

#include "app/Hotkeys.h"
#include "app/RecentRecordingEntry.h"
#include "app/StatusItemController.h"
#include "hud/ControlBarModel.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingMenuImage.h"
#include "platform/core/ManualScheduler.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "recording/support/RecordingFakes.h"
#include "support/EventLoop.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

using namespace norvale;
namespace fs = std::filesystem;
using norvale::testing::awaitVoid;
using norvale::testing::pumpUntil;
using platform::MediaTime;

namespace {

// Stands in for the desktop item by recording instead of drawing. The controller pushes
// appearances and a menu into it, and click() then acts on whatever menu was set last, so a test
// can check both what was shown and what a click would do in that state. Fixture tests drive the
// model, the clock or the menu signals first and read this view afterwards.
class ScriptedView final : public StatusItemView {
public:
    void setAppearance(const StatusItemAppearance& a) override { appearances.push_back(a); }
    void setMenu(QMenu* m) override { menu = m; }
    // What a click does on the desktop: opens the menu when there is one, else reports it.
    void click() {
        if (menu)
            ++menuOpenings;
        else
            onClick();
    }
    // Each call is kept, even one equal to the last, so the size tells whether a repeated mode
    // caused another update.
    std::vector<StatusItemAppearance> appearances;
    // Not owned. Null means that a click goes to onClick instead of opening a menu.
    QMenu* menu = nullptr;
    int menuOpenings = 0;
};

// A clock whose take began at anchorNs. Later moments are given on the same time scale, not as
// offsets: with an anchor of 10 s, a pause begun at 75 s lies 65 s into the take.
RecordingClock clockAt(int64_t anchorNs) { return RecordingClock(MediaTime::fromNanoseconds(anchorNs)); }

class StatusItemControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected labels are English, so the process-wide default locale is fixed before any
        // text is formatted; otherwise locale-dependent text could follow the machine's settings.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        root = fs::path(m_dir.path().toStdString());
        fs::create_directories(root / "Sessions");
        library = std::make_unique<RecordingLibrary>(thumbnails, root, [](const SessionFolder&) { return false; });
    }
    void TearDown() override {
        // The controller goes first, so it can ask for no more pictures while the gate drains. The
        // wait then lets running and queued loads finish before the thumbnails and the temporary
        // folder are destroyed.
        controller.reset();
        pumpUntil([this] { return thumbnails.gate().running() == 0 && thumbnails.gate().waiting() == 0; });
        // Cancelled picture loads resume on the event loop, to end.
        QCoreApplication::processEvents();
    }
    // Not part of SetUp, because a test may pass its own update action or need a fresh controller
    // for each case. Callbacks a test wants beyond stop and open must be set after this call.
    void make(QAction* checkForUpdates = nullptr) {
        declareHotkeys(shortcuts);
        auto v = std::make_unique<ScriptedView>();
        // Taken before the move, since the controller then owns the view. The pointer is good only
        // as long as that controller lives.
        view = v.get();
        controller = std::make_unique<StatusItemController>(
            StatusItemController::Dependencies{model, *library, &shortcuts, &scheduler, std::move(v), checkForUpdates});
        controller->onStop = [this] { ++stops; };
        controller->onOpenSession = [this](const SessionFolder& f) { opened.push_back(f); };
    }
    // Writes a session folder with its manifest on disk only; the library lists it after the next
    // reload(). A higher day makes a newer recording, which puts it nearer the top of the recent
    // menu.
    SessionFolder add(const std::string& name, int day, SessionManifest::Status status = SessionManifest::Status::finalised,
                      bool withThumbnail = false) {
        const SessionFolder folder{root / "Sessions" / name};
        fs::create_directories(folder.url);
        SessionManifest m;
        m.createdAt = std::chrono::sys_days(std::chrono::year(2026) / 3 / day) + std::chrono::hours(10);
        m.status = status;
        // 65 seconds, which the menu's tooltip shows as "1:05".
        m.duration = 65;
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(m.write(folder));
        if (withThumbnail) {
            QImage picture(32, 18, QImage::Format_RGB32);
            picture.fill(Qt::darkCyan);
            EXPECT_TRUE(picture.save(QString::fromStdString((folder.url / "thumbnail.jpg").string())));
        }
        return folder;
    }
    // Separators become "—", so one comparison covers the rows, their order and the dividers.
    std::vector<QString> recentTexts() const {
        std::vector<QString> texts;
        for (QAction* a : controller->recentMenu()->actions()) texts.push_back(a->isSeparator() ? "—" : a->text());
        return texts;
    }

    // Members are destroyed in reverse order, so this order matters: the controller goes before
    // the scheduler, shortcuts, model and library it was given, the library before its thumbnails,
    // and the folder on disk last.
    QTemporaryDir m_dir;
    fs::path root;
    RecordingThumbnails thumbnails;
    std::unique_ptr<RecordingLibrary> library;
    ControlBarModel model;
    platform::UserDefaults defaults;
    platform::GlobalShortcuts shortcuts{defaults};
    platform::ManualScheduler scheduler;
    ScriptedView* view = nullptr;
    std::unique_ptr<StatusItemController> controller;
    int stops = 0;
    std::vector<SessionFolder> opened;
};

}  // namespace

TEST(StatusItemModeTest, FollowsThePhaseAndTheClock) {
    RecordingClock running = clockAt(10 * platform::kNsPerSecond);
    // Clocks are values, so each copy is taken one step further and all three states exist side by
    // side: running, paused at 75 s, and resumed at 80 s after a pause of 5 s.
    RecordingClock paused = running;
    ASSERT_TRUE(paused.beginPause(MediaTime::fromSeconds(75)));   // 65 s into the take
    RecordingClock resumed = paused;
    ASSERT_TRUE(resumed.endPause(MediaTime::fromSeconds(80)));

    struct Case {
        const char* name;
        ControlBarPhase phase;
        std::optional<RecordingClock> clock;
        StatusItemMode expected;
    };
    // The phase decides before the clock does: counting down and finalising are given a running
    // clock and still ignore it. Only while recording does the clock count, and there an open
    // pause turns the mode into paused, holding the elapsed 65 s (75 less the anchor of 10)
    // instead of a clock.
    const Case cases[] = {
        {"picking shows no take", ControlBarPhase::picking(), std::nullopt, StatusItemMode::idle()},
        {"counting down shows no take", ControlBarPhase::countdown(3), running, StatusItemMode::idle()},
        {"finalising", ControlBarPhase::finalising(), running, StatusItemMode::finalising()},
        {"recording before the clock", ControlBarPhase::recording(), std::nullopt, StatusItemMode::recording(std::nullopt)},
        {"recording", ControlBarPhase::recording(), running, StatusItemMode::recording(running)},
        {"an open pause is paused at its start", ControlBarPhase::recording(), paused, StatusItemMode::paused(65)},
        {"a finished pause is recording again", ControlBarPhase::recording(), resumed, StatusItemMode::recording(resumed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusItemMode(c.phase, c.clock), c.expected);
    }
    // Clocks compare by their pauses too.
    EXPECT_NE(StatusItemMode::recording(running), StatusItemMode::recording(resumed));
}

TEST_F(StatusItemControllerTest, EachModeShowsItsIconTextsAndMenu) {
    make();
    RecordingClock paused = clockAt(0);
    // 3725 s is 3600 + 2 × 60 + 5, hence "1:02:05" and "1 hour, 2 minutes, 5 seconds" below.
    ASSERT_TRUE(paused.beginPause(MediaTime::fromSeconds(3725)));

    struct Case {
        const char* name;
        ControlBarPhase phase;
        std::optional<RecordingClock> clock;
        StatusItemAppearance expected;
        bool hasMenu;
        bool newRecordingEnabled;
        int stopsPerClick;
        QString trayText;
    };
    // The rows run in order on one controller, so each also tests the change from the row before;
    // the last one checks that saving leaves nothing behind. Saving differs from idle in that the
    // menu still opens but New Recording is off.
    const Case cases[] = {
        {"idle", ControlBarPhase::picking(), std::nullopt,
         {StatusIcon::idle, true, "", std::nullopt, "Norvale"}, true, true, 0, "Norvale"},
        {"recording without a clock shows zero once", ControlBarPhase::recording(), std::nullopt,
         {StatusIcon::recording, false, "00:00", "Stop recording", "Recording, 0 seconds. Click to stop."}, false, false, 1,
         "00:00\nRecording, 0 seconds. Click to stop."},
        {"paused", ControlBarPhase::recording(), paused,
         {StatusIcon::paused, false, "1:02:05", "Stop recording",
          "Recording paused at 1 hour, 2 minutes, 5 seconds. Click to stop."}, false, false, 1,
         "1:02:05\nRecording paused at 1 hour, 2 minutes, 5 seconds. Click to stop."},
        {"saving", ControlBarPhase::finalising(), std::nullopt,
         {StatusIcon::idle, false, "Saving…", std::nullopt, "Saving the recording"}, true, false, 0,
         "Saving…\nSaving the recording"},
        {"idle again", ControlBarPhase::picking(), std::nullopt,
         {StatusIcon::idle, true, "", std::nullopt, "Norvale"}, true, true, 0, "Norvale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setPhase(c.phase);
        // Phase and clock are set one after the other, so the controller may pass through a mix of
        // old and new. That is why only the last appearance is compared.
        model.setClock(c.clock);
        ASSERT_FALSE(view->appearances.empty());
        EXPECT_EQ(view->appearances.back(), c.expected);
        // The tooltip joins title and label with a line break, and an empty title leaves no blank
        // first line: idle gives just "Norvale".
        EXPECT_EQ(trayToolTip(view->appearances.back()), c.trayText);
        EXPECT_EQ(view->menu == controller->menu(), c.hasMenu);
        EXPECT_EQ(controller->newRecordingItem()->isEnabled(), c.newRecordingEnabled);
        // A click stops a running take and opens no menu; otherwise it opens the menu.
        const int stopsBefore = stops, openingsBefore = view->menuOpenings;
        view->click();
        EXPECT_EQ(stops - stopsBefore, c.stopsPerClick);
        EXPECT_EQ(view->menuOpenings - openingsBefore, c.hasMenu ? 1 : 0);
        EXPECT_EQ(scheduler.pendingCount(), 0u);   // no elapsed-time tick without a running clock
    }
    // Stop from the menu's side does nothing while no take runs.
    controller->stopRecording();
    // One stop from the recording row and one from the paused row; the direct call in idle added
    // none.
    EXPECT_EQ(stops, 2);
}

TEST_F(StatusItemControllerTest, TheElapsedTimeTicksJustAfterEachSecond) {
    make();
    // The take is anchored at the scheduler's own time, so elapsed time starts at zero and moves
    // only when the test advances it.
    const int64_t start = scheduler.nowNs();
    model.setPhase(ControlBarPhase::recording());
    model.setClock(clockAt(start));
    struct Tick {
        const char* name;
        double at;   // seconds since the take began
        const char* title;
        const char* label;
    };
    // Times count from the start of the take, not from the row before, so they must rise. The pair
    // 0.999 and 1.02 brackets the first change: no early switch to "00:01", and the tick has come
    // by 20 ms after the second.
    const Tick ticks[] = {
        {"start", 0, "00:00", "Recording, 0 seconds. Click to stop."},
        {"just before a second", 0.999, "00:00", "Recording, 0 seconds. Click to stop."},
        {"just after it", 1.02, "00:01", "Recording, 1 second. Click to stop."},
        {"minutes padded", 65.5, "01:05", "Recording, 1 minute, 5 seconds. Click to stop."},
        {"an hour", 3600.2, "1:00:00", "Recording, 1 hour. Click to stop."},
        {"hours, minutes and seconds", 3725.1, "1:02:05", "Recording, 1 hour, 2 minutes, 5 seconds. Click to stop."},
    };
    for (const Tick& t : ticks) {
        SCOPED_TRACE(t.name);
        // Advances by the gap to the row's moment: from 0.999 to 1.02 that is 0.021 s.
        scheduler.advanceNs(start + platform::secondsToNs(t.at) - scheduler.nowNs());
        EXPECT_EQ(controller->appearance().title, t.title);
        EXPECT_EQ(controller->appearance().accessibilityLabel, t.label);
        EXPECT_EQ(view->appearances.back(), controller->appearance());
        EXPECT_EQ(scheduler.pendingCount(), 1u);   // one tick waiting, never more
    }

    // The same mode again (the model told twice, or a clock copied) restarts nothing.
    const size_t shown = view->appearances.size();
    // A newly built clock with the same anchor equals the running one, so neither applying the
    // mode directly nor going through the model adds an appearance or a second tick.
    controller->apply(StatusItemMode::recording(clockAt(start)));
    model.setClock(clockAt(start));
    EXPECT_EQ(view->appearances.size(), shown);
    EXPECT_EQ(scheduler.pendingCount(), 1u);

    // Pausing stops the ticks; the text stays at the pause.
    RecordingClock paused = clockAt(start);
    // The pause begins 10 s into the take although the scheduler already stands past 3725 s. The
    // shown time must therefore come from the pause's start, not from the current time.
    ASSERT_TRUE(paused.beginPause(MediaTime::fromNanoseconds(start + 10 * platform::kNsPerSecond)));
    model.setClock(paused);
    scheduler.advanceSeconds(5);
    EXPECT_EQ(controller->appearance().title, "00:10");
    EXPECT_EQ(controller->mode(), StatusItemMode::paused(10));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(StatusItemControllerTest, RecentRecordingsShowTenRowsBadgesAndTheLoadingState) {
    make();
    // Before the library loaded, and once it has loaded with nothing in it.
    controller->rebuildRecentMenu();
    // "Loading…" and "No Recordings" are separate states: an empty list is reported as empty only
    // once a reload has finished.
    EXPECT_EQ(recentTexts(), (std::vector<QString>{"Loading…", "—", "All Recordings…"}));
    EXPECT_FALSE(controller->recentMenu()->actions().front()->isEnabled());
    awaitVoid(library->reload());
    emit controller->recentMenu()->aboutToShow();
    EXPECT_EQ(recentTexts(), (std::vector<QString>{"No Recordings", "—", "All Recordings…"}));
    EXPECT_FALSE(controller->recentMenu()->actions().front()->isEnabled());

    // Eleven recordings, the newest a recovered one with a picture, the next one's screen lost.
    for (int day = 1; day <= 9; ++day) add("s" + std::to_string(day), day);
    const SessionFolder lost = add("lost", 10, SessionManifest::Status::recovered);
    const SessionFolder recovered = add("recovered", 11, SessionManifest::Status::recovered, true);
    awaitVoid(library->reload());
    // One more than the menu shows. Newest first, the ten rows are recovered, lost and s9 down to
    // s2, and s1 drops out.
    ASSERT_EQ(library->recordings().size(), 11u);
    emit controller->recentMenu()->aboutToShow();

    const QList<QAction*> items = controller->recentMenu()->actions();
    ASSERT_EQ(items.size(), 12);   // ten rows, a separator, All Recordings…
    EXPECT_EQ(controller->recentFolders().size(), 10u);
    EXPECT_EQ(controller->recentFolders()[0], recovered);
    EXPECT_EQ(controller->recentFolders()[1], lost);
    // Qt draws the text after a tab in the menu's shortcut column, which sets the badge apart from
    // the title.
    EXPECT_EQ(items[0]->text(), library->recordings()[0].title + "\tRecovered");
    EXPECT_EQ(items[1]->text(), library->recordings()[1].title + "\tRecovered");
    EXPECT_EQ(items[2]->text(), library->recordings()[2].title);   // an ordinary one has no badge
    EXPECT_EQ(items[2]->toolTip(), library->recordings()[2].dateText + " · 1:05");
    EXPECT_TRUE(items[10]->isSeparator());
    EXPECT_EQ(items[11]->text(), "All Recordings…");
    EXPECT_EQ(items[11]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));

    // The recovered recording's picture arrives on its row; the lost one gets none loaded.
    const QImage placeholder = recordingMenuImage(std::nullopt, 32).pixmap(57, 32).toImage();
    // Pictures load asynchronously and the row starts with the placeholder, so the test pumps
    // events until the pixels differ, comparing both at the same size.
    ASSERT_TRUE(pumpUntil([&] { return items[0]->icon().pixmap(57, 32).toImage() != placeholder; }));
    EXPECT_FALSE(thumbnails.cachedImage(lost).has_value());

    // Rows open their folder by index; a stale index does nothing.
    items[1]->trigger();
    // The ten rows have indexes 0 to 9, so 10 is the first one past the end.
    controller->openRecent(10);
    controller->openRecent(-1);
    EXPECT_EQ(opened, std::vector<SessionFolder>{lost});
}

TEST(RecentRecordingEntryTest, SubtitleAndBadge) {
    RecordingSummary summary;
    summary.folder = SessionFolder{"/r/a"};
    summary.title = "Demo";
    summary.dateText = "3 Mar 2026 at 10:00";
    struct Case {
        const char* name;
        std::optional<double> duration;
        std::optional<RecordingSummary::Status> status;
        QString subtitle;
        std::optional<QString> badge;
    };
    // Minutes are unpadded here ("0:04", "1:05"), unlike the status item's "01:05". Without a
    // duration the " · " goes too. Recovered and missing-screen recordings share one badge, while
    // an edited one gets none.
    const Case cases[] = {
        {"plain, minutes unpadded", 65, std::nullopt, "3 Mar 2026 at 10:00 · 1:05", std::nullopt},
        {"without a duration", std::nullopt, RecordingSummary::Status::edited, "3 Mar 2026 at 10:00", std::nullopt},
        {"recovered", 4, RecordingSummary::Status::recovered, "3 Mar 2026 at 10:00 · 0:04", "Recovered"},
        {"screen missing", 3600, RecordingSummary::Status::missingScreen, "3 Mar 2026 at 10:00 · 1:00:00", "Recovered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The summary is reused, so both varying fields are overwritten for each row, even with
        // nullopt.
        summary.duration = c.duration;
        summary.status = c.status;
        EXPECT_EQ(RecentRecordingEntry::make(summary), (RecentRecordingEntry{summary.folder, "Demo", c.subtitle, c.badge}));
    }
}

TEST_F(StatusItemControllerTest, MenuItemsInOrderAndTheirActions) {
    // Owned by the test body, so it is destroyed before TearDown drops the controller; Qt takes a
    // destroyed action out of the menus that hold it.
    QAction checkForUpdates("Check for Updates…");
    make(&checkForUpdates);
    int newRecordings = 0, settings = 0, quits = 0, shows = 0;
    controller->onNewRecording = [&] { ++newRecordings; };
    controller->onOpenSettings = [&] { ++settings; };
    controller->onQuit = [&] { ++quits; };
    controller->onShowRecordings = [&] { ++shows; };

    const QList<QAction*> items = controller->menu()->actions();
    std::vector<QString> texts;
    for (QAction* a : items) texts.push_back(a->isSeparator() ? "—" : a->text());
    EXPECT_EQ(texts, (std::vector<QString>{"New Recording\tCtrl+Alt+R", "Recent Recordings", "—", "Settings…",
                                           "Check for Updates…", "—", "Quit Norvale"}));
    EXPECT_EQ(items[1]->menu(), controller->recentMenu());
    EXPECT_EQ(items[3]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // Quit is at index 6 only because the update action takes index 4. Settings comes before it
    // and keeps index 3 either way.
    EXPECT_EQ(items[6]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    items[0]->trigger();
    items[3]->trigger();
    items[6]->trigger();
    // Built first, so that the last row exists and is All Recordings….
    controller->rebuildRecentMenu();
    controller->recentMenu()->actions().back()->trigger();
    // Each callback ran exactly once, so no item is wired to another's action.
    EXPECT_EQ(std::vector<int>({newRecordings, settings, quits, shows}), std::vector<int>({1, 1, 1, 1}));

    // Opening the menu reloads the library.
    EXPECT_FALSE(library->isLoaded());
    // Nothing has loaded the library up to here. The signal only starts the reload, so the result
    // is awaited on the event loop.
    emit controller->menu()->aboutToShow();
    EXPECT_TRUE(pumpUntil([&] { return library->isLoaded(); }));
    emit controller->menu()->aboutToHide();
}

TEST_F(StatusItemControllerTest, ItemsOfMissingWindowsStayDisabled) {
    struct Case {
        const char* name;
        StatusItemController::Windows windows;
    };
    // The flags stand for settings, editor and recordings, in that order. Each one governs a
    // different item: Settings…, the recording rows, and All Recordings….
    const Case cases[] = {
        {"every window", {true, true, true}},
        {"no settings window", {false, true, true}},
        {"no editor", {true, false, true}},
        {"no recordings window", {true, true, false}},
        {"none", {false, false, false}},
    };
    // One recording gives the menu a real row, whose enabled state can then follow the editor
    // flag. The library is loaded once and shared by all cases.
    add("s1", 1);
    awaitVoid(library->reload());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        controller->setWindows(c.windows);
        const QList<QAction*> items = controller->menu()->actions();
        ASSERT_EQ(items[3]->text(), "Settings…");
        EXPECT_EQ(items[3]->isEnabled(), c.windows.settings);
        EXPECT_TRUE(items[0]->isEnabled()) << "New Recording needs no window";
        emit controller->recentMenu()->aboutToShow();
        const QList<QAction*> recent = controller->recentMenu()->actions();
        ASSERT_EQ(recent.size(), 3);   // the row, a separator, All Recordings…
        EXPECT_EQ(recent.front()->isEnabled(), c.windows.editor);
        EXPECT_EQ(recent.back()->isEnabled(), c.windows.recordings);
        // A mode change keeps the settings item as it is.
        model.setPhase(ControlBarPhase::finalising());
        // Back to idle, where New Recording is enabled again; a Settings item without its window
        // must not be switched on along with it.
        model.setPhase(ControlBarPhase::picking());
        EXPECT_EQ(items[3]->isEnabled(), c.windows.settings);
        // Dropped before the next make(), so two controllers never share the model and shortcuts.
        // The view pointer is stale until then.
        controller.reset();
    }
}
