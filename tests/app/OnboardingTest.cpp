// test-resources: x11-desktop
// The onboarding window over scripted privacy access and a recordings folder in a temporary
// home, on the test's X server: what each row and the footer offer in each state, "Done"
// clicked with xdotool, and the close button.

#include "app/Hotkeys.h"
#include "app/OnboardingView.h"
#include "app/OnboardingWindowController.h"
#include "app/Permissions.h"
#include "library/FolderChooser.h"
#include "library/RecordingsFolder.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "session/AppSettings.h"
#include "support/MissingService.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"
#include "support/EventLoop.h"
#include "support/Screenshots.h"
#include "support/WindowDriver.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace norvale;
using norvale::testing::pumpUntil;
using norvale::testing::runProgram;
using Kind = Permissions::Kind;
using Auth = PermissionsSystem::AuthorizationStatus;

namespace {

// Builds the onboarding window over models whose outside answers are plain flags, and checks what
// the user would see and click. A test sets the flags, calls start() to build the models and the
// controller, shows the window, and may then change a flag and refresh to act out a change while
// the app runs. Rows and buttons are found by object name in the view, so those names are part of
// what the tests rely on. Some tests go further and use the window manager, the mouse and
// screenshots, waiting in pumpUntil because those effects arrive later. This chooser answers as if
// the user had cancelled.
class NoChooser final : public FolderChooser {
public:
    QCoro::Task<std::optional<std::filesystem::path>> chooseFolder(FolderChoiceRequest) override { co_return std::nullopt; }
};

// Everything onboarding observes, scripted: the system's answers, a settings store, a home.
struct OnboardingModels {
    // The system's answers are read through lambdas at each query, so a change after start()
    // counts from the next query on. A value set before start() acts as the state found at launch.
    bool screenAccess = false;
    Auth audio = Auth::notDetermined;
    Auth video = Auth::notDetermined;
    // True from the start, so a click on the relaunch button ends in the error that the footer
    // reports.
    bool relaunchFails = true;

    // The settings live in memory, or in `settingsFile` when one is given.
    explicit OnboardingModels(const std::filesystem::path& settingsFile = {})
        : settingsStore(settingsFile.empty() ? std::make_unique<platform::UserDefaults>()
                                             : std::make_unique<platform::UserDefaults>(settingsFile)) {}

    // Kept apart from the app's settings, so what Permissions stores does not mix with the
    // settings file a test examines.
    platform::UserDefaults permissionDefaults;
    std::unique_ptr<platform::UserDefaults> settingsStore;
    // Members are initialised in the order they are declared: the store has to exist before this
    // reference binds to it, and the reference before settings uses it.
    platform::UserDefaults& settingsDefaults = *settingsStore;
    AppSettings settings{settingsDefaults};
    QTemporaryDir home;
    NoChooser chooser;
    // These four stay null until start(). The controller takes references to the ones above it and
    // is declared last, so it is destroyed first.
    std::unique_ptr<Permissions> permissions;
    std::unique_ptr<RecordingsFolder> folder;
    std::unique_ptr<platform::GlobalShortcuts> shortcuts;
    std::unique_ptr<OnboardingWindowController> controller;

    // Call it after the flags for launch are set and before anything that uses the folder, the
    // shortcuts or the controller. The lambdas hold this object's address, so it has to stay in
    // place while the models live.
    void start() {
        PermissionsSystem s;
        s.hasScreenCaptureAccess = [this] { return screenAccess; };
        // Asking gives the same flag as querying and changes nothing, so a request made while the
        // flag is off acts as a refusal.
        s.requestScreenCaptureAccess = [this] { return screenAccess; };
        s.captureAuthorization = [this](PermissionsSystem::MediaType t) {
            return t == PermissionsSystem::MediaType::audio ? audio : video;
        };
        s.requestCaptureAccess = [](PermissionsSystem::MediaType) -> QCoro::Task<bool> { co_return false; };
        s.open = [](const QUrl&) {};
        // A failure comes back as a value with a message, not as an exception; Permissions then
        // exposes it as relaunchError().
        s.relaunch = [this]() -> QCoro::Task<platform::Expected<void, QString>> {
            if (relaunchFails) co_return platform::unexpected(QStringLiteral("no new instance"));
            co_return platform::Expected<void, QString>();
        };
        permissions = std::make_unique<Permissions>(s, permissionDefaults);
        // The temporary directory stands in for the user's home, so no real folder is touched, and
        // the row can show a path below it as "Videos › Norvale".
        folder = std::make_unique<RecordingsFolder>(settings, chooser, std::filesystem::path(home.path().toStdString()));
        shortcuts = std::make_unique<platform::GlobalShortcuts>(settingsDefaults);
        declareHotkeys(*shortcuts);
        controller = std::make_unique<OnboardingWindowController>(*permissions, *folder, settings, shortcuts.get());
    }
    // Sets the folder directly, without the chooser, and needs start() first because folder is
    // null until then. The chosen directory is made beforehand. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    void chooseFolder() {
        const auto chosen = std::filesystem::path(home.path().toStdString()) / "Videos";
        std::filesystem::create_directories(chosen);
        ASSERT_TRUE(folder->use(chosen));
    }
    // Names such as "description", "status" and "symbol" occur in several rows, so the row is
    // found first and the search stays inside it. Gives null if either is absent.
    QWidget* child(const QString& row, const QString& name) const {
        QWidget* r = controller->view()->findChild<QWidget*>(row);
        return r ? r->findChild<QWidget*>(name) : nullptr;
    }
    // What a row offers at its end: "continue", "refused", "choose", or the status title.
    QString trailing(const QString& row) const {
        QWidget* r = controller->view()->findChild<QWidget*>(row);
        // isVisibleTo(r) asks whether the widget would show if its row did, so the answer does not
        // depend on the window being on screen yet. The first visible control wins; the status
        // title is read only if none of the three shows.
        for (const char* name : {"continue", "refused", "choose"})
            if (QWidget* w = r->findChild<QWidget*>(name); w && w->isVisibleTo(r)) return name;
        if (QWidget* status = r->findChild<QWidget*>("status"); status && status->isVisibleTo(r))
            return status->findChild<QLabel*>("statusTitle")->text();
        return {};
    }
    QPushButton* button(const char* name) const { return controller->view()->findChild<QPushButton*>(name); }
    QString footer() const {
        auto* label = controller->view()->findChild<QLabel*>("footerMessage");
        // A hidden label may still hold text, so it counts as an empty footer.
        return label->isVisibleTo(controller->view()) ? label->text() : QString();
    }
};

class OnboardingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
    }
};

// Each case gets new models. One function runs before start(), the other once the window shows, so
// the second also proves that rows, footer and buttons follow changes without the window being
// opened again.
TEST_F(OnboardingTest, RowsAndFooterFollowEachState) {
    struct Case {
        const char* name;
        std::function<void(OnboardingModels&)> before;   // before the models are made
        std::function<void(OnboardingModels&)> after;    // once the window shows
        const char* screen;
        const char* microphone;
        const char* folder;
        const char* footer;
        // The default and enabled values are compared only for a button that shows; for a hidden
        // one they are placeholders.
        bool relaunchShown, relaunchDefault, relaunchEnabled, doneShown, doneEnabled;
    };
    const Case cases[] = {
        {"fresh install", [](OnboardingModels&) {}, [](OnboardingModels&) {}, "continue", "continue", "choose", "", false, false, true,
         true, false},
        {"first request made, access still missing", [](OnboardingModels&) {},
         [](OnboardingModels& s) {
             bool done = false;
             // The pointers are passed as parameters, not captured: a coroutine keeps copies of
             // its parameters, while captures live in the closure, which is gone after this
             // statement although the coroutine may still be suspended.
             [](Permissions* p, bool* d) -> QCoro::Task<> {
                 co_await p->request(Kind::screen);
                 *d = true;
             }(s.permissions.get(), &done);
             // Runs the event loop until the request has ended, which also keeps the local flag
             // alive while the coroutine may write to it.
             pumpUntil([&] { return done; });
         },
         "refused", "continue", "choose", "Turned it on in system settings? Relaunch to finish.", true, false, true,
         true, false},
        {"access found while running",
         [](OnboardingModels&) {},
         [](OnboardingModels& s) {
             s.chooseFolder();
             // Access turns up after start(), so the row says "Relaunch needed". In the "ready"
             // case the same flag is set before start() and the row says "Allowed".
             s.screenAccess = true;
             s.permissions->refresh();
         },
         "Relaunch needed", "continue", "Chosen", "Screen recording is on. Relaunch Norvale to start using it.", true,
         true, true, false, false},
        {"ready, whatever the optional kinds",
         [](OnboardingModels& s) {
             s.screenAccess = true;
             // A denied microphone changes only its own row: "Done" stays enabled, as it waits for
             // screen access and a folder.
             s.audio = Auth::denied;
         },
         [](OnboardingModels& s) { s.chooseFolder(); }, "Allowed", "refused", "Chosen", "", false, false, true, true, true},
        {"a relaunch that failed",
         [](OnboardingModels&) {},
         [](OnboardingModels& s) {
             s.screenAccess = true;
             s.permissions->refresh();
             s.button("relaunch")->click();
             // The relaunch answers through a coroutine, so its error is waited for before the
             // footer is read.
             pumpUntil([&] { return s.permissions->relaunchError().has_value(); });
         },
         "Relaunch needed", "continue", "choose", "Norvale couldn’t relaunch. Quit Norvale and open it again.", true,
         true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnboardingModels s;
        c.before(s);
        s.start();
        s.controller->showWindow();
        c.after(s);
        EXPECT_EQ(s.trailing("screenRow"), c.screen);
        EXPECT_EQ(s.trailing("microphoneRow"), c.microphone);
        EXPECT_EQ(s.trailing("folderRow"), c.folder);
        EXPECT_EQ(s.footer(), c.footer);
        EXPECT_EQ(s.button("relaunch")->isVisibleTo(s.controller->view()), c.relaunchShown);
        if (c.relaunchShown) {
            EXPECT_EQ(s.button("relaunch")->isDefault(), c.relaunchDefault);
            EXPECT_EQ(s.button("relaunch")->isEnabled(), c.relaunchEnabled);
        }
        EXPECT_EQ(s.button("done")->isVisibleTo(s.controller->view()), c.doneShown);
        if (c.doneShown) {
            EXPECT_TRUE(s.button("done")->isDefault());
            EXPECT_EQ(s.button("done")->isEnabled(), c.doneEnabled);
        }
    }
}

// One window stays open throughout, so each second text also shows that a label follows its model:
// the tray note loses its key when the shortcut is removed, and the folder row changes from an
// explanation to the chosen place.
TEST_F(OnboardingTest, TextsNameTheShortcutTheFolderAndWhatToDoWhenRefused) {
    OnboardingModels s;
    s.video = Auth::denied;
    s.start();
    s.controller->showWindow();
    auto* note = s.controller->view()->findChild<QLabel*>("trayNote");
    EXPECT_EQ(note->text(), "Norvale lives in the system tray. To record, click ● there or press Ctrl+Alt+R.");
    s.shortcuts->setShortcut(kToggleRecordingShortcut, std::nullopt);
    EXPECT_EQ(note->text(), "Norvale lives in the system tray. To record, click ● there.");

    auto* folderText = s.child("folderRow", "description");
    ASSERT_TRUE(folderText);
    EXPECT_EQ(static_cast<QLabel*>(folderText)->text(), "Where your recordings and exported videos are saved.");
    s.chooseFolder();
    EXPECT_EQ(static_cast<QLabel*>(folderText)->text(), "Videos › Norvale");

    // A refused camera has no settings page to open here: the row says what to do.
    EXPECT_EQ(s.trailing("cameraRow"), "refused");
    auto* guidance = static_cast<QLabel*>(s.child("cameraRow", "guidance"));
    ASSERT_TRUE(guidance);
    EXPECT_TRUE(guidance->text().contains("video devices"));
    EXPECT_FALSE(s.controller->view()->findChild<QPushButton*>("openSystemSettings"));
    auto* cont = s.child("screenRow", "continue");
    EXPECT_EQ(cont->accessibleName(), "Continue to Screen Recording access");
    EXPECT_EQ(cont->accessibleDescription(), "Shows the system’s request for Screen Recording access.");
}

// Settings found damaged at launch are why the user is asked everything again: the window says
// so above its content, with the place of the damaged copy, at every launch until onboarding is
// done once.
TEST_F(OnboardingTest, ADamagedSettingsFileIsExplainedUntilOnboardingIsDone) {
    QTemporaryDir config;
    const auto file = std::filesystem::path(config.path().toStdString()) / "settings.json";
    // Breaks off in the middle of a value, so it can't be read as JSON.
    std::ofstream(file) << "{\"hasCompletedOnboarding\": {\"bo";
    QString kept;   // where the first launch put the damaged file
    // Each call builds new models over the same file, as a new launch would. An ASSERT or return
    // in here ends only this launch, and the loop below goes on to the next.
    auto launch = [&](bool done) {
        OnboardingModels s(file);
        ASSERT_TRUE(s.settingsDefaults.damagedCopy());
        const QString copy = QString::fromStdString(s.settingsDefaults.damagedCopy()->string());
        // The first launch records where the copy went. Later ones must report the same place,
        // which shows that the damage is remembered and not copied again under another name.
        if (kept.isEmpty()) kept = copy;
        EXPECT_TRUE(kept.contains("settings.json.damaged-"));
        EXPECT_EQ(copy, kept);
        s.screenAccess = true;
        s.start();
        s.chooseFolder();
        s.controller->showWindow();
        auto* notice = s.controller->window()->findChild<QLabel*>("damagedSettingsNotice");
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->text(), "Norvale’s settings file was damaged, so Norvale starts again from its standard settings. "
                                  "The damaged file is kept at “" + kept + "”.");
        // Closing the window leaves onboarding incomplete, so the next launch has to show the
        // notice again.
        if (!done) {
            s.controller->window()->close();
            EXPECT_FALSE(s.settings.hasCompletedOnboarding());
            return;
        }
        // "Done" needs both screen access and a folder, which were set above; a click on a
        // disabled button would do nothing.
        ASSERT_TRUE(pumpUntil([&] { return s.button("done")->isEnabled(); }));
        s.button("done")->click();
        EXPECT_TRUE(s.settings.hasCompletedOnboarding());
        // The same window is shown again, so the label found earlier can be checked: it is still
        // there but hidden.
        s.controller->showWindow();
        EXPECT_FALSE(notice->isVisible()) << "told until done";
    };
    const std::pair<const char*, bool> launches[] = {
        {"the launch that finds the damage, closed unfinished", false},
        {"the next launch, closed unfinished", false},
        {"the launch after it, done", true},
    };
    for (const auto& [name, done] : launches) {
        SCOPED_TRACE(name);
        launch(done);
    }
    // A launch after completion does not create the notice at all, unlike the window above, which
    // only hid it.
    OnboardingModels after(file);
    after.start();
    after.controller->showWindow();
    EXPECT_FALSE(after.controller->window()->findChild<QLabel*>("damagedSettingsNotice")) << "done once: no more notice";
    EXPECT_TRUE(after.settings.hasCompletedOnboarding());

    // In-memory settings have no file that could be damaged, so this is a first launch without a
    // notice.
    OnboardingModels intact;
    intact.start();
    intact.controller->showWindow();
    EXPECT_FALSE(intact.controller->window()->findChild<QLabel*>("damagedSettingsNotice"));
}

// Both ways out of the window call onClose, but only "Done" calls onFinish and stores completion.
// One window goes through both, so closed counts 1 after the close button and 2 after "Done",
// while finished goes from 0 to 1.
TEST_F(OnboardingTest, DoneClickedCompletesAndTheCloseButtonDoesNot) {
    OnboardingModels s;
    s.screenAccess = true;
    s.start();
    s.chooseFolder();
    int finished = 0, closed = 0;
    s.controller->onFinish = [&] { ++finished; };
    s.controller->onClose = [&] { ++closed; };

    // Closed with the window manager's close button: neither completed nor finished.
    s.controller->showWindow();
    QWidget* window = s.controller->window();
    // Shown and framed by the window manager, which then answers its close button.
    auto managed = [&] { return window->isVisible() && window->frameGeometry().top() < window->geometry().top(); };
    ASSERT_TRUE(pumpUntil(managed));
    EXPECT_EQ(window->width(), OnboardingView::kWidth);
    // With -i the window is named by its numeric id and not its title, and -c asks it to close, as
    // the close button does.
    runProgram("wmctrl", {"-i", "-c", QString::number(window->winId())});
    ASSERT_TRUE(pumpUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(s.settings.hasCompletedOnboarding());

    // Shown again: the same window, centred on the display.
    s.controller->showWindow();
    ASSERT_TRUE(pumpUntil(managed));
    EXPECT_EQ(s.controller->window(), window);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The tolerance of two pixels allows for rounding when sizes are halved.
    EXPECT_LE(std::abs(window->geometry().center().x() - available.center().x()), 2);

    // The footer is drawn: the "Done" button differs from the window's background around it.
    QPushButton* done = s.button("done");
    const QPoint centre = done->mapToGlobal(done->rect().center());
    // Eight pixels left of the button at half its height, so on the background and not on the
    // button.
    const QPoint beside = done->mapToGlobal(QPoint(-8, done->height() / 2));
    QImage shot;
    // Being shown does not mean being painted: the screen is grabbed again until the two pixels
    // differ. It also means that the button is really there before the mouse goes to it.
    ASSERT_TRUE(pumpUntil([&] {
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return shot.pixel(centre) != shot.pixel(beside);
    }));

    // --sync waits until the pointer has moved, so the click that follows lands on the button.
    runProgram("xdotool", {"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y())});
    runProgram("xdotool", {"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return finished == 1; }));
    EXPECT_TRUE(s.settings.hasCompletedOnboarding());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(closed, 2);
}

// Sets up the state with the most marks: screen and microphone allowed and a folder chosen. The
// camera stays undecided, so its row has a symbol to check but no status mark.
TEST_F(OnboardingTest, EveryRowsSymbolTheStatusMarksAndTheIconAreDrawn) {
    using namespace norvale::testing;
    OnboardingModels s;
    s.screenAccess = true;
    s.audio = Auth::authorized;
    s.start();
    s.chooseFolder();
    s.controller->showWindow();
    QWidget* window = s.controller->window();
    ASSERT_TRUE(waitUntilPlaced(window));

    // Takes the widget's area from the screen, so it judges what was really drawn and not what the
    // widget holds.
    auto slotOf = [](QWidget* w) { return grabScreenRect(globalRect(w, w->rect())); };
    std::vector<std::pair<std::string, QWidget*>> symbolSlots = {
        {"application icon", s.controller->view()->findChild<QWidget*>("appIcon")},
        {"tray note", s.controller->view()->findChild<QWidget*>("trayNoteSymbol")},
    };
    for (const char* row : {"screenRow", "microphoneRow", "cameraRow", "folderRow"})
        symbolSlots.push_back({std::string(row) + " symbol", s.child(row, "symbol")});
    // The marks of the rows that are done: "Allowed" twice and "Chosen".
    for (const char* row : {"screenRow", "microphoneRow", "folderRow"}) {
        QWidget* status = s.child(row, "status");
        ASSERT_TRUE(status && status->isVisible()) << row;
        // The mark is the first label inside the status. value(0) gives null when there is none,
        // which the checks below treat as a failure.
        symbolSlots.push_back({std::string(row) + " status mark", status->findChildren<QLabel*>().value(0)});
    }
    QImage whole;
    ASSERT_TRUE(pumpUntil([&] {
        // Grabbed on each pass, so the picture kept afterwards comes from the pass in which the
        // slots were found drawn.
        whole = grabScreenRect(globalRect(window, window->rect()));
        for (const auto& [name, w] : symbolSlots)
            if (!w || !w->isVisible() || !looksDrawn(slotOf(w))) return false;
        return true;
    })) << "a symbol slot stayed blank";
    keepScreenshot(whole, QStringLiteral("onboarding"));
    for (const auto& [name, w] : symbolSlots) {
        ASSERT_TRUE(w) << name;
        EXPECT_TRUE(looksDrawn(slotOf(w))) << name;
    }
    EXPECT_EQ(s.trailing("cameraRow"), "continue") << "a camera not asked about is not allowed";
}

}  // namespace
