// test-resources: x11-desktop
// The catalogue against a real X server with a window manager (Xvfb + openbox with two
// monitors and two desktops, as the test environment starts them).

#include "capture/DisplayIdentity.h"
#include "capture/PublicSpacesProvider.h"
#include "capture/ScreenStreamSettings.h"
#include "capture/SourceCatalog.h"
#include "platform/core/ManualScheduler.h"
#include "platform/x11/X11ShareableContent.h"
#include "support/FakeShareableContent.h"
#include "support/MissingService.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace norvale;
using norvale::testing::pumpEvents;
using norvale::testing::pumpUntil;

namespace {

// A program that can't be started, one that runs past 10 s, one that crashes and one with a
// non-zero exit code all give false. The wait blocks the calling thread, so Qt events are not
// pumped meanwhile.
bool runTool(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(10'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A window of another program, closed when the test ends.
class ForeignWindow {
public:
    ForeignWindow(const QString& title, const QString& geometry) : m_title(title) {
        m_process.start(QStringLiteral("xmessage"), {QStringLiteral("-title"), title, QStringLiteral("-geometry"), geometry,
                                                     QStringLiteral("Norvale test window")});
        // This waits for the process, not for its window: xmessage still has to connect to the
        // server and be mapped by the window manager. Tests must therefore poll with findWindow
        // before they use the window.
        m_process.waitForStarted(10'000);
    }
    ~ForeignWindow() {
        // Killing alone would leave the process running when m_process is destroyed. The wait
        // reaps it first, and gives up after 5 s.
        m_process.kill();
        m_process.waitForFinished(5'000);
    }
    const QString& title() const { return m_title; }

private:
    QString m_title;
    QProcess m_process;
};

// Reads the content afresh on each call and returns a copy, so a result doesn't follow later moves
// and has to be fetched again. A failed read and an absent title both give nullopt, which lets
// callers simply retry. With duplicate titles the first match wins.
std::optional<platform::ShareableWindow> findWindow(platform::ShareableContentProviding& provider, const QString& title) {
    auto content = provider.shareableContent();
    if (!content) return std::nullopt;
    for (const platform::ShareableWindow& w : content->windows) {
        if (w.title == title) return w;
    }
    return std::nullopt;
}

// The pointer leads into the list that the catalogue hands out, so the tests look a window up
// again after a refresh instead of keeping the pointer. Null means that the id is not listed.
const WindowInfo* listed(const SourceCatalog& catalog, uint32_t id) {
    for (const WindowInfo& w : catalog.windows()) {
        if (w.id == id) return &w;
    }
    return nullptr;
}

class X11SourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) NORVALE_MISSING_SERVICE() << "needs an X display";
    }
    void TearDown() override {
        // GroupsResolvesAndFollowsDesktops ends on desktop 1, and windows opened by a later test
        // would appear there. The variable is checked again because googletest runs TearDown even
        // when SetUp stopped early.
        if (std::getenv("DISPLAY")) runTool(QStringLiteral("wmctrl"), {QStringLiteral("-s"), QStringLiteral("0")});
    }

    // Built together with the fixture, so before SetUp looks at DISPLAY. It is shared because the
    // catalogue is given the same provider that the test polls directly.
    std::shared_ptr<platform::X11ShareableContent> provider = std::make_shared<platform::X11ShareableContent>();
};

TEST_F(X11SourcesTest, ListsTheMonitorsWithTheirFrames) {
    const platform::DisplayLayout layout = provider->displayLayout();
    // An assertion rather than an expectation, since the lines below index both entries.
    ASSERT_EQ(layout.displays.size(), 2u);
    EXPECT_EQ(layout.displays[0].name, QStringLiteral("NV-LEFT"));
    EXPECT_EQ(layout.displays[0].frame, (platform::Rect{0, 0, 1920, 1080}));
    EXPECT_TRUE(layout.displays[0].isPrimary);
    EXPECT_EQ(layout.displays[1].name, QStringLiteral("NV-RIGHT"));
    EXPECT_EQ(layout.displays[1].frame, (platform::Rect{1920, 0, 1920, 1080}));
    EXPECT_FALSE(layout.displays[1].isPrimary);

    const std::vector<DisplayInfo> displays = SourceCatalog::currentDisplays(*provider);
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[1].frame, (platform::Rect{1920, 0, 1920, 1080}));
    EXPECT_TRUE(displays[0].isMain);
    // The catalogue's id must lead back to the monitor it came from. The two monitors have equal
    // sizes, so the identifiers compared next can't be told apart by size.
    EXPECT_EQ(platform::x11MonitorName(displays[1].id), QStringLiteral("NV-RIGHT"));
    EXPECT_NE(displayIdentifier(displays[0].id), displayIdentifier(displays[1].id));
}

TEST_F(X11SourcesTest, GroupsResolvesAndFollowsDesktops) {
    // The process id keeps the titles apart from those of another run on the same display, as
    // findWindow goes by title alone.
    const QString tag = QString::number(getpid());
    ForeignWindow here(QStringLiteral("Norvale here ") + tag, QStringLiteral("400x300+100+100"));
    ForeignWindow away(QStringLiteral("Norvale away ") + tag, QStringLiteral("420x320+300+200"));
    std::optional<platform::ShareableWindow> hereWindow, awayWindow;
    ASSERT_TRUE(pumpUntil([&] {
        hereWindow = findWindow(*provider, here.title());
        awayWindow = findWindow(*provider, away.title());
        return hereWindow && awayWindow && hereWindow->isOnScreen && awayWindow->isOnScreen;
    }));
    // With -i, wmctrl takes the window as a number instead of matching titles, and desktops count
    // from 0, so 1 is the second. It only asks the window manager for the move, hence the polling
    // afterwards.
    ASSERT_TRUE(runTool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-r"),
                                                   QString::number(awayWindow->windowID), QStringLiteral("-t"), QStringLiteral("1")}));
    ASSERT_TRUE(pumpUntil([&] {
        awayWindow = findWindow(*provider, away.title());
        return awayWindow && !awayWindow->isOnScreen;
    }));
    EXPECT_EQ(awayWindow->desktop, 1u);

    // The catalogue's delays run on this clock, which moves only when the test advances it.
    platform::ManualScheduler scheduler;
    SourceCatalog catalog(provider, std::make_shared<PublicSpacesProvider>(), scheduler);
    bool refreshed = false;
    // The callback may come through the event loop, so the test pumps until it does. A refresh
    // that fails leaves the flag false, and the wait fails too.
    catalog.refresh([&](const auto& r) { refreshed = r.hasValue(); });
    ASSERT_TRUE(pumpUntil([&] { return refreshed; }));
    ASSERT_NE(listed(catalog, hereWindow->windowID), nullptr);
    ASSERT_NE(listed(catalog, awayWindow->windowID), nullptr);
    EXPECT_EQ(listed(catalog, hereWindow->windowID)->group, WindowGroup::thisSpace());
    EXPECT_EQ(listed(catalog, awayWindow->windowID)->group, WindowGroup::otherSpaces());
    ASSERT_FALSE(catalog.spaces().empty());
    // A reference into the catalogue's data, used up before the next refresh can replace it.
    const std::vector<uint32_t>& onLeft = catalog.spaces()[0].windowIDs;
    EXPECT_NE(std::find(onLeft.begin(), onLeft.end(), hereWindow->windowID), onLeft.end());
    EXPECT_EQ(std::find(onLeft.begin(), onLeft.end(), awayWindow->windowID), onLeft.end());

    // The window resolves with its decorated frame, its size in pixels and its title.
    std::optional<platform::Expected<ResolvedCaptureSource, SourceError>> resolved;
    catalog.resolve(CaptureSource::window(hereWindow->windowID), 30, [&](const auto& r) { resolved = r; });
    ASSERT_TRUE(pumpUntil([&] { return resolved.has_value(); }));
    ASSERT_TRUE(resolved->hasValue()) << description(resolved->error()).toStdString();
    const ResolvedCaptureSource& r = resolved->value();
    const platform::Rect frame = hereWindow->frame;
    // The window manager's decorations can add to the requested 400 by 300, so only a lower bound
    // is known.
    EXPECT_GE(frame.width(), 400);
    EXPECT_GE(frame.height(), 300);
    // The provider measures y downwards from the top, screenRect upwards from the bottom of the
    // 1080-high monitor. A frame from y = 80 to y = 400 would thus start at 1080 - 400 = 680.
    EXPECT_EQ(r.screenRect, (platform::Rect{frame.minX(), 1080 - frame.maxY(), frame.width(), frame.height()}));
    EXPECT_EQ(r.pixelSize, (platform::Size{double(evenPixelDimension(frame.width())), double(evenPixelDimension(frame.height()))}));
    EXPECT_EQ(r.scale, 1);
    EXPECT_EQ(r.displayID, catalog.displays()[0].id);
    EXPECT_EQ(r.title, QStringLiteral("Xmessage — ") + here.title());

    // Switching desktops refreshes once, a debounce after the change arrives.
    catalog.startObserving();
    // Delivers what is already posted before the generation is recorded, so that only the desktop
    // switch can raise it.
    pumpEvents();
    const uint64_t before = catalog.refreshGeneration();
    ASSERT_TRUE(runTool(QStringLiteral("wmctrl"), {QStringLiteral("-s"), QStringLiteral("1")}));
    ASSERT_TRUE(pumpUntil([&] { return scheduler.pendingCount() > 0; }));
    // One switch can cause several notifications. Those still on their way are let in before the
    // clock moves, so they fall under the same debounce.
    pumpEvents();
    // At 0.29 s nothing may have happened yet; the next 0.01 s completes 0.30 s and starts one
    // refresh.
    scheduler.advanceSeconds(0.29);
    EXPECT_EQ(catalog.refreshGeneration(), before);
    scheduler.advanceSeconds(0.01);
    EXPECT_EQ(catalog.refreshGeneration(), before + 1);
    // The generation rises when the refresh starts, while the new groups arrive later, so they are
    // polled for.
    ASSERT_TRUE(pumpUntil([&] {
        const WindowInfo* a = listed(catalog, awayWindow->windowID);
        return a && a->group == WindowGroup::thisSpace();
    }));
    EXPECT_EQ(listed(catalog, hereWindow->windowID)->group, WindowGroup::otherSpaces());
    // Checked again after the pumping above, to catch a second refresh caused by the same switch.
    EXPECT_EQ(catalog.refreshGeneration(), before + 1);
}

}  // namespace
