// test-resources: x11-desktop
// The Space tracker over a scripted desktop (changes sent by hand, re-checks on a manual clock)
// and over the test display's window manager (desktops switched with wmctrl).

#include "capture/SpaceTracker.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/ManualScheduler.h"
#include "platform/x11/X11ShareableContent.h"
#include "support/FakeShareableContent.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace norvale;
using platform::ContentChange;

namespace {

class SpaceTrackerTest : public ::testing::Test {
protected:
    void SetUp() override { setDesktop(0); }
    void setDesktop(std::optional<uint32_t> desktop) {
        platform::ShareableContent content;
        content.currentDesktop = desktop;
        fake.setContent(content);
    }
    void start() {
        tracker.start([this](bool active) { reports.push_back(active); });
    }

    norvale::testing::FakeShareableContent fake;
    platform::ManualScheduler scheduler;
    SpaceTracker tracker{7, fake, scheduler};
    std::vector<bool> reports;
};

TEST_F(SpaceTrackerTest, ReportsEachChangeOnceDespiteTheRecheck) {
    start();
    EXPECT_TRUE(reports.empty());   // no call at the start
    setDesktop(1);
    fake.send(ContentChange::desktopChanged);
    scheduler.advanceSeconds(1);
    EXPECT_EQ(reports, std::vector<bool>{false});

    setDesktop(0);
    fake.send(ContentChange::desktopChanged);
    scheduler.advanceSeconds(1);
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));

    // Other changes of the desktop are not Space changes.
    setDesktop(1);
    fake.send(ContentChange::windowsChanged);
    fake.send(ContentChange::screenChanged);
    scheduler.advanceSeconds(1);
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));
}

TEST_F(SpaceTrackerTest, TheRecheckCatchesASwitchReportedBeforeItHappened) {
    start();
    fake.send(ContentChange::desktopChanged);   // the desktop still reads as the old one
    EXPECT_TRUE(reports.empty());
    setDesktop(1);
    scheduler.advanceSeconds(0.4);
    EXPECT_TRUE(reports.empty());
    scheduler.advanceSeconds(0.2);
    EXPECT_EQ(reports, std::vector<bool>{false});
}

TEST_F(SpaceTrackerTest, ANewChangeReplacesThePendingRecheck) {
    start();
    fake.send(ContentChange::desktopChanged);
    scheduler.advanceSeconds(0.2);
    fake.send(ContentChange::desktopChanged);
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    // The first re-check would have run 0.5 s after the first change; only the second runs.
    setDesktop(1);
    scheduler.advanceSeconds(0.35);
    EXPECT_TRUE(reports.empty());
    scheduler.advanceSeconds(0.2);
    EXPECT_EQ(reports, std::vector<bool>{false});
}

TEST_F(SpaceTrackerTest, StopEndsReportsAndASecondStartReplacesTheFirst) {
    start();
    start();
    EXPECT_EQ(fake.liveWatches(), 1);

    fake.send(ContentChange::desktopChanged);
    tracker.stop();
    EXPECT_EQ(fake.liveWatches(), 0);
    setDesktop(1);
    scheduler.advanceSeconds(1);
    fake.send(ContentChange::desktopChanged);
    EXPECT_TRUE(reports.empty());
}

TEST_F(SpaceTrackerTest, WithoutAKnownDesktopTheSpaceStaysActive) {
    setDesktop(std::nullopt);
    platform::LogCapture log;
    start();
    EXPECT_TRUE(log.contains("The Space marker isn’t on the active Space right after it was ordered in"));
    setDesktop(1);
    fake.send(ContentChange::desktopChanged);
    scheduler.advanceSeconds(1);
    EXPECT_TRUE(reports.empty());
}

TEST(SpaceTrackerX11Test, SwitchingDesktopsAwayAndBackReportsOnceEach) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display";
    QProcess::execute("wmctrl", {"-s", "0"});
    platform::X11ShareableContent content;
    SpaceTracker tracker(1, content, platform::MainThreadScheduler::shared());
    std::vector<bool> reports;
    tracker.start([&](bool active) { reports.push_back(active); });

    ASSERT_EQ(QProcess::execute("wmctrl", {"-s", "1"}), 0);
    EXPECT_TRUE(norvale::testing::pumpUntil([&] { return reports.size() >= 1; }));
    ASSERT_EQ(QProcess::execute("wmctrl", {"-s", "0"}), 0);
    EXPECT_TRUE(norvale::testing::pumpUntil([&] { return reports.size() >= 2; }));
    // Let the re-checks run out: they must not add reports.
    bool waited = false;
    platform::MainThreadScheduler::shared().after(800'000'000, [&] { waited = true; });
    norvale::testing::pumpUntil([&] { return waited; });
    tracker.stop();
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));
}

}  // namespace
