// test-resources: x11-desktop
// Display takes of the left monitor while the control bar in its recording face and an editor
// window stand on it over the bare desktop, a plain root colour with no wallpaper pixmap: the
// movie shows the desktop where our windows stand, never black and never our windows. Once on
// the desktop as the X server draws it, once under a compositing manager, which draws the
// desktop itself.

#include "capture/SourceCatalog.h"
#include "editor/EditorModel.h"
#include "editor_ui/EditorWindow.h"
#include "hud/ControlBarController.h"
#include "hud/ControlBarModel.h"
#include "hud/ControlBarPanel.h"
#include "hud/ControlBarPanelWindow.h"
#include "hud/ControlBarView.h"
#include "hud/RecordButton.h"
#include "hud/support/DesktopTake.h"
#include "hud/support/RecordingBar.h"
#include "picker/PickerModel.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/Beeper.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/support/XcbTree.h"
#include "platform/x11/X11ShareableContent.h"
#include "recording/support/TakeDirectory.h"
#include "session/AppSettings.h"
#include "support/MissingService.h"
#include "support/TakeMaker.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <QGuiApplication>
#include <QProcess>
#include <QWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <unistd.h>

using namespace norvale;
using norvale::testing::runProgram;
using platform::Rect;

namespace {

constexpr QRgb kDesktop = qRgb(0x3a, 0x6e, 0xa5);

bool compositorRunning() {
    return runProgram("xwininfo", {"-root", "-children"}).contains(QStringLiteral("\"xcompmgr\""));
}

// A compositing manager for the length of one case, unless the test environment runs one.
class Compositor {
public:
    Compositor() {
        if (compositorRunning()) return;
        m_process.start("xcompmgr", {});
        m_started = m_process.waitForStarted();
    }
    ~Compositor() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        m_process.waitForFinished();
    }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;
    bool started() const { return m_started; }
    bool ready() const { return norvale::testing::pumpUntil([] { return compositorRunning(); }); }

private:
    QProcess m_process;
    bool m_started = true;
};

Rect toRect(const QRect& r) { return Rect(r.x(), r.y(), r.width(), r.height()); }

}  // namespace

TEST(OurWindowsTakeTest, TheDesktopShowsWhereOurWindowsStandWithAndWithoutACompositingManager) {
    if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
    struct Background {
        Background() { runProgram("xsetroot", {"-solid", "#3a6ea5"}); }
        ~Background() { runProgram("xsetroot", {"-solid", "black"}); }
    } background;

    platform::X11ShareableContent provider;
    const std::vector<DisplayInfo> displays = SourceCatalog::currentDisplays(provider);
    const auto left = std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.name == "NV-LEFT"; });
    ASSERT_NE(left, displays.end());

    // The control bar, recording, at its place on the left monitor.
    norvale::testing::RecordingBar recording(*left);
    const std::optional<QRect> placed = recording.placeForTheTake();
    ASSERT_TRUE(placed) << "the bar's stop button is on screen";
    const QRect capsule = *placed;

    // An editor window of a made take, over the upper left of the monitor, clear of the bar and
    // of the window the take moves about at x 1500.
    const std::unique_ptr<norvale::testing::MadeTake> made = norvale::testing::makeTake({});
    ASSERT_TRUE(made);
    platform::FakeBeeper beeper;
    platform::FakeWorkspace workspace;
    EditorWindowServices services;
    services.settings = &recording.settings;
    services.defaults = &recording.defaults;
    services.beeper = &beeper;
    services.workspace = &workspace;
    EditorWindowController editor(made->folder(), std::move(services));
    editor.window()->resize(EditorWindowController::kMinimumWidth, EditorWindowController::kMinimumHeight);
    editor.window()->move(120, 60);
    editor.window()->show();
    ASSERT_TRUE(norvale::testing::pumpUntil([&] {
        return editor.model().phase().kind != EditorModel::Phase::Kind::loading && editor.window()->windowHandle() &&
               editor.window()->windowHandle()->isExposed();
    }));
    norvale::testing::pumpFor(0.3);
    const QRect editorFrame = editor.window()->frameGeometry();
    ASSERT_FALSE(editorFrame.intersects(capsule)) << "the editor stands clear of the bar";
    ASSERT_LT(editorFrame.right(), 1480) << "the editor stands clear of the moving window";

    struct Case {
        const char* name;
        bool composited;
    };
    const bool environmentComposites = compositorRunning();
    for (const Case& c : {Case{"as the X server draws the desktop", false}, Case{"under a compositing manager", true}}) {
        SCOPED_TRACE(c.name);
        if (!c.composited && environmentComposites) continue;   // the environment runs one throughout
        std::optional<Compositor> compositor;
        if (c.composited) {
            compositor.emplace();
            ASSERT_TRUE(compositor->started()) << "xcompmgr does not start";
            ASSERT_TRUE(compositor->ready());
            norvale::testing::pumpFor(0.3);
        }
        // The desktop as the screen shows it beside the bar: the root's colour, or what a
        // compositing manager draws for a desktop without a wallpaper pixmap.
        const QPoint beside(capsule.left() - 12, capsule.center().y());
        const QRgb desktop = norvale::testing::grabScreen(beside.x(), beside.y(), 1, 1).pixel(0, 0);
        if (!c.composited) {
            EXPECT_TRUE(norvale::testing::near(desktop, kDesktop, 4));
        }

        std::unique_ptr<QTemporaryDir> dir = norvale::testing::takeDirectory();
        const std::optional<SessionFolder> folder =
            norvale::testing::recordLeftMonitor(*dir, c.composited ? "2026-12-17 10.00.00" : "2026-12-17 09.00.00");
        ASSERT_TRUE(folder);
        {
            SCOPED_TRACE("where the bar stands");
            norvale::testing::expectOnlyDesktop(*folder, toRect(capsule), desktop);
        }
        {
            SCOPED_TRACE("where the editor stands");
            norvale::testing::expectOnlyDesktop(*folder, toRect(editorFrame), desktop);
        }
    }
}
