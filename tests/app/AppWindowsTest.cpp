// test-resources: x11-desktop
// The window registry over real windows on the test's X server: one editor per session folder,
// the activation policy following opening and closing, the settings window's close callback,
// alerts as sheets on editors, and cascading.

#include "app/AppWindows.h"
#include "platform/core/UserDefaults.h"
#include "session/AppSettings.h"
#include "support/MissingService.h"
#include "support/XcbPlatform.h"
#include "support/EventLoop.h"

#include <QApplication>
#include <QCloseEvent>
#include <QAbstractButton>
#include <QMessageBox>
#include <QThread>
#include <QWidget>

#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace norvale;
using norvale::testing::pumpUntil;

namespace {

// A real top-level window that tells its controller when it was closed.
class ClosingWindow : public QWidget {
public:
    // Empty until an owner sets it; a window without it just closes.
    std::function<void()> closed;

protected:
    // The callback runs last, after Qt's own handling, but still inside the window's event
    // handler. Whoever receives it must not delete the window right there; the registry's deferred
    // destruction is checked further down.
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (closed) closed();
    }
};

// Implements the `window()` part of a managed window interface over a real `ClosingWindow`, so the
// registry can be tested with actual show, move and close events.
template <class Base>
class FakeWindow : public Base {
public:
    FakeWindow() {
        m_window.resize(320, 200);
        // `onClose` is looked up at the time of closing, so it can be set after construction. It
        // is written with `this->` because it comes from the template's base class and would not
        // be found otherwise.
        m_window.closed = [this] {
            if (this->onClose) this->onClose();
        };
    }
    // The window is a member, so it lives exactly as long as the fake and callers must not delete
    // it.
    QWidget* window() override { return &m_window; }

private:
    ClosingWindow m_window;
};

// An editor whose export is a plain flag. It raises a counter owned by the fixture on construction
// and lowers it on destruction, which lets a test see when the registry really lets an editor go.
class FakeEditor : public FakeWindow<ManagedEditorWindow> {
public:
    explicit FakeEditor(SessionFolder folder, int* alive) : m_folder(std::move(folder)), m_alive(alive) { ++*m_alive; }
    ~FakeEditor() override { --*m_alive; }
    SessionFolder folder() const override { return m_folder; }
    bool hasActiveExport() const override { return exporting; }
    // Returns at once when nothing is exporting. Otherwise it suspends before clearing the flag,
    // so a caller that does not await it still sees an active export; the editor must outlive that
    // wait.
    QCoro::Task<void> cancelExport() override {
        if (!exporting) co_return;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));   // the export winds down
        exporting = false;
    }
    void setRecordingTitle(std::optional<std::string> t) override { title = std::move(t); }

    bool exporting = false;
    std::optional<std::string> title;

private:
    SessionFolder m_folder;
    int* m_alive;
};

// Records what the registry passes to a settings window: the chosen pane, the camera gate and the
// number of requests to stop the preview.
class FakeSettings : public FakeWindow<ManagedSettingsWindow> {
public:
    void selectPane(SettingsPane pane) override { selected = pane; }
    void setMayStartCamera(std::function<bool()> f) override { mayStartCamera = std::move(f); }
    QCoro::Task<> stopCameraPreview() override {
        // A QCoro task runs eagerly up to its first suspension, so the count has changed by the
        // time the call returns.
        ++previewStops;
        co_return;
    }
    std::optional<SettingsPane> selected;
    std::function<bool()> mayStartCamera;
    int previewStops = 0;
};

// Builds a registry from fake windows, with the library and activation calls recorded in members.
// The registry is replaced by a new one for each test, so counts start at zero.
class AppWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `window()` positions, visibility and closing are checked on real X windows, which
        // another Qt platform would not provide.
        if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
        AppWindows::Factories factories;
        factories.makeEditor = [this](const SessionFolder& folder) {
            // Counts every editor ever made and never goes down, while `m_editorsAlive` tells how
            // many exist now.
            ++m_editorsMade;
            return std::make_unique<FakeEditor>(folder, &m_editorsAlive);
        };
        factories.makeRecordings = [] { return std::make_unique<FakeWindow<ManagedRecordingsWindow>>(); };
        factories.makeSettings = [this](std::function<std::vector<SessionFolder>()> inUse) {
            // Kept so that a test can call it later, even after the registry that supplied it is
            // gone.
            m_sessionsInUse = std::move(inUse);
            return std::make_unique<FakeSettings>();
        };
        factories.makeOnboarding = [] { return std::make_unique<FakeWindow<ManagedOnboardingWindow>>(); };
        AppWindows::Library library;
        library.customTitle = [](const SessionFolder& f) -> std::optional<std::string> {
            // One folder name has a custom title, so a test can tell a passed-on title from a
            // missing one.
            if (f.url.filename() == "titled") return "My demo";
            return std::nullopt;
        };
        library.reload = [this](const SessionFolder& f) { m_reloaded.push_back(f.url.string()); };
        AppWindows::Activation activation;
        activation.setPolicy = [this](ActivationPolicy p) { m_policies.push_back(p); };
        m_windows = std::make_unique<AppWindows>(m_settings, std::move(factories), std::move(library), activation);
    }
    // The cast is valid because `makeEditor` creates nothing but `FakeEditor`.
    FakeEditor* editor(const char* path) { return static_cast<FakeEditor*>(m_windows->editor(SessionFolder{path})); }

    platform::UserDefaults m_defaults;
    // Built from `m_defaults`, which must therefore stay declared before it.
    AppSettings m_settings{m_defaults};
    std::unique_ptr<AppWindows> m_windows;
    int m_editorsMade = 0;
    int m_editorsAlive = 0;
    std::function<std::vector<SessionFolder>()> m_sessionsInUse;
    std::vector<std::string> m_reloaded;
    std::vector<ActivationPolicy> m_policies;
};

TEST_F(AppWindowsTest, OneEditorPerFolderWhateverTheTrailingSlash) {
    struct Case { const char* name; const char* path; int made; };
    // The rows share one registry and build on each other: the count stays at 1 for three
    // spellings of the same folder and rises to 2 only for the other one.
    const Case cases[] = {
        {"first opening", "/tmp/rec/a", 1},
        {"same folder with a trailing slash", "/tmp/rec/a/", 1},
        {"same folder through a dot", "/tmp/rec/./a", 1},
        {"another folder", "/tmp/rec/b", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_windows->openEditor(SessionFolder{c.path});
        EXPECT_EQ(m_editorsMade, c.made);
    }
    EXPECT_EQ(m_windows->editorCount(), 2u);
    // The latest opening comes first, and three openings of the same folder leave a single entry.
    EXPECT_EQ(m_settings.recentlyOpenedRecordings(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(m_windows->openSessionFolders().size(), 2u);

    // Closing an editor removes it; opening the folder again makes a new one.
    editor("/tmp/rec/a")->window()->close();
    EXPECT_EQ(m_windows->editorCount(), 1u);
    EXPECT_TRUE(pumpUntil([&] { return m_editorsAlive == 1; }));   // destroyed after its callback returned
    m_windows->openEditor(SessionFolder{"/tmp/rec/a/"});
    // Two folders made two editors; reopening the closed one makes the third, so the old object
    // was not reused.
    EXPECT_EQ(m_editorsMade, 3);
}

// Checks the policy after every step and, at the end, the complete list of switches.
TEST_F(AppWindowsTest, ThePolicyFollowsOpenAndClose) {
    struct Step {
        const char* name;
        std::function<void()> act;
        ActivationPolicy policy;
        bool open;
    };
    // Each step starts from the windows the previous one left, so the order matters. The editor
    // and the settings overlap and form one regular period; onboarding and the recordings window
    // form one each. That gives three switches to regular and three back.
    const Step steps[] = {
        {"at launch", [] {}, ActivationPolicy::accessory, false},
        {"an editor opens", [&] { m_windows->openEditor(SessionFolder{"/tmp/rec/a"}); }, ActivationPolicy::regular, true},
        {"the settings open", [&] { m_windows->showSettings(); }, ActivationPolicy::regular, true},
        {"the last editor closes while the settings stay",
         [&] { editor("/tmp/rec/a")->window()->close(); }, ActivationPolicy::regular, true},
        {"the settings close", [&] { m_windows->settingsWindow()->window()->close(); }, ActivationPolicy::accessory,
         false},
        {"onboarding opens", [&] { m_windows->showOnboarding(); }, ActivationPolicy::regular, true},
        {"onboarding closes", [&] { m_windows->onboardingWindow()->window()->close(); }, ActivationPolicy::accessory,
         false},
        {"the recordings open", [&] { m_windows->showRecordings([](const SessionFolder&) {}); },
         ActivationPolicy::regular, true},
        {"the recordings close", [&] { m_windows->recordingsWindow()->window()->close(); }, ActivationPolicy::accessory,
         false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(m_windows->activationPolicy(), s.policy);
        EXPECT_EQ(m_windows->hasOpenWindows(), s.open);
    }
    // The seam heard each switch once, never the same policy twice in a row.
    EXPECT_EQ(m_policies, (std::vector<ActivationPolicy>{ActivationPolicy::regular, ActivationPolicy::accessory,
                                                         ActivationPolicy::regular, ActivationPolicy::accessory,
                                                         ActivationPolicy::regular, ActivationPolicy::accessory}));
}

// Shows the settings twice with different callbacks, then closes, reopens and closes again, to
// tell a replaced callback from a used one.
TEST_F(AppWindowsTest, OnlyTheLastSettingsCloseCallbackRunsAndOnlyOnce) {
    int first = 0, second = 0;
    m_windows->showSettings(SettingsPane::camera, [&] { ++first; });
    m_windows->showSettings(std::nullopt, [&] { ++second; });
    // Both closes go through this pointer, so the test relies on the registry keeping the settings
    // object when its window is closed.
    auto* settings = static_cast<FakeSettings*>(m_windows->settingsWindow());
    EXPECT_EQ(settings->selected, SettingsPane::camera);   // no pane given: the last one stays
    settings->window()->close();
    // No callback is given this time; if the used one had been kept, the next close would bring
    // `second` to 2.
    m_windows->showSettings();
    settings->window()->close();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(AppWindowsTest, TheCameraPreviewGateReachesTheSettingsWindow) {
    m_windows->showSettings();
    auto* settings = static_cast<FakeSettings*>(m_windows->settingsWindow());
    // With no gate set, the preview is allowed.
    EXPECT_TRUE(settings->mayStartCamera());
    // Set after the window was made and yet seen by it, so the function given to the window has to
    // ask the registry at each call rather than keep an earlier answer.
    m_windows->setMayPreviewCamera([] { return false; });
    EXPECT_FALSE(settings->mayStartCamera());
    m_windows->stopCameraPreview();
    EXPECT_EQ(settings->previewStops, 1);
    m_windows->openEditor(SessionFolder{"/tmp/rec/in-use"});
    ASSERT_EQ(m_sessionsInUse().size(), 1u);
    // The settings window's callback is still held by the fixture and is called after this, so it
    // must not reach into the destroyed registry.
    m_windows.reset();
    EXPECT_TRUE(m_sessionsInUse().empty());   // the registry is gone: nothing in use
}

TEST_F(AppWindowsTest, AnEditorOpenedWithAnAlertShowsItAsASheet) {
    m_windows->openEditor(SessionFolder{"/tmp/rec/titled"}, AppAlert{"Recording stopped", QString("The display was disconnected.")});
    QWidget* window = editor("/tmp/rec/titled")->window();
    // The title comes from the library's `customTitle`, which knows this folder name.
    EXPECT_EQ(editor("/tmp/rec/titled")->title, "My demo");
    QMessageBox* sheet = nullptr;
    // The sheet may appear only after events are processed, so the search is repeated until one
    // exists and is visible.
    ASSERT_TRUE(pumpUntil([&] {
        sheet = window->findChild<QMessageBox*>();
        return sheet && sheet->isVisible();
    }));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->text(), "Recording stopped");
    // Dismisses the sheet so that it is not left open when the fixture goes away.
    sheet->button(QMessageBox::Ok)->click();
}

TEST_F(AppWindowsTest, ASecondEditorCascadesFromTheFirstVisibleOne) {
    m_windows->openEditor(SessionFolder{"/tmp/rec/a"});
    QWidget* first = editor("/tmp/rec/a")->window();
    first->move(300, 200);
    // Under X, showing and moving a window take effect only after the server and window manager
    // respond. The second editor is placed relative to this one, so opening it earlier would
    // compare against an unsettled position.
    ASSERT_TRUE(pumpUntil([&] { return first->isVisible() && first->pos() == QPoint(300, 200); }));
    m_windows->openEditor(SessionFolder{"/tmp/rec/b"});
    EXPECT_EQ(editor("/tmp/rec/b")->window()->pos(), first->pos() + QPoint(AppWindows::kCascadeStep, AppWindows::kCascadeStep));

    // Edits reload the folder in the library.
    editor("/tmp/rec/b")->onSessionChange();
    // Only the edited folder is reloaded; opening the two editors caused no reload.
    EXPECT_EQ(m_reloaded, (std::vector<std::string>{"/tmp/rec/b"}));
}

TEST_F(AppWindowsTest, ExportsAreCancelledOneAfterTheOther) {
    m_windows->openEditor(SessionFolder{"/tmp/rec/a"});
    m_windows->openEditor(SessionFolder{"/tmp/rec/b"});
    // Both are set, because a registry that stopped after the first editor would still report an
    // active export at the end.
    editor("/tmp/rec/a")->exporting = true;
    editor("/tmp/rec/b")->exporting = true;
    EXPECT_TRUE(m_windows->hasActiveExport());
    bool done = false;
    // Parameters, not captures: a coroutine lambda's captures die with the lambda.
    auto run = [](AppWindows* windows, bool* finished) -> QCoro::Task<void> {
        co_await windows->cancelExports();
        *finished = true;
    };
    // The task runs until the first editor's delay suspends it; the pump below then drives it on.
    // `done` is set only after the whole `cancelExports` has been awaited.
    auto task = run(m_windows.get(), &done);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_FALSE(m_windows->hasActiveExport());
}

}  // namespace
