// test-resources: x11-desktop
// The Space tracker over a scripted desktop (changes sent by hand, re-checks on a manual clock)
// and over the test display's window manager (desktops switched with wmctrl).

#include "capture/SpaceTracker.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/ManualScheduler.h"
#include "platform/x11/X11ShareableContent.h"
#include "support/FakeShareableContent.h"
#include "support/MissingService.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <atomic>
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
        settle();
    }
    // Lets the reads asked for so far finish and their answers arrive on the GUI thread.
    void settle() {
        tracker.drainReads();
        norvale::testing::pumpEvents();
    }
    void send(ContentChange change) {
        fake.send(change);
        settle();
    }
    void advance(double seconds) {
        scheduler.advanceSeconds(seconds);
        settle();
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
    send(ContentChange::desktopChanged);
    advance(1);
    EXPECT_EQ(reports, std::vector<bool>{false});

    setDesktop(0);
    send(ContentChange::desktopChanged);
    advance(1);
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));

    // Other changes of the desktop are not Space changes.
    setDesktop(1);
    send(ContentChange::windowsChanged);
    send(ContentChange::screenChanged);
    advance(1);
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));
}

TEST_F(SpaceTrackerTest, TheRecheckCatchesASwitchReportedBeforeItHappened) {
    start();
    send(ContentChange::desktopChanged);   // the desktop still reads as the old one
    EXPECT_TRUE(reports.empty());
    setDesktop(1);
    advance(0.4);
    EXPECT_TRUE(reports.empty());
    advance(0.2);
    EXPECT_EQ(reports, std::vector<bool>{false});
}

TEST_F(SpaceTrackerTest, ANewChangeReplacesThePendingRecheck) {
    start();
    send(ContentChange::desktopChanged);
    advance(0.2);
    send(ContentChange::desktopChanged);
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    // The first re-check would have run 0.5 s after the first change; only the second runs.
    setDesktop(1);
    advance(0.35);
    EXPECT_TRUE(reports.empty());
    advance(0.2);
    EXPECT_EQ(reports, std::vector<bool>{false});
}

TEST_F(SpaceTrackerTest, StopEndsReportsAndASecondStartReplacesTheFirst) {
    start();
    start();
    EXPECT_EQ(fake.liveWatches(), 1);

    send(ContentChange::desktopChanged);
    tracker.stop();
    EXPECT_EQ(fake.liveWatches(), 0);
    setDesktop(1);
    advance(1);
    send(ContentChange::desktopChanged);
    EXPECT_TRUE(reports.empty());
}

TEST_F(SpaceTrackerTest, WithoutAKnownDesktopTheSpaceStaysActive) {
    setDesktop(std::nullopt);
    platform::LogCapture log;
    start();
    EXPECT_TRUE(log.contains("The Space marker isn’t on the active Space right after it was ordered in"));
    setDesktop(1);
    send(ContentChange::desktopChanged);
    advance(1);
    EXPECT_TRUE(reports.empty());
}

// A desktop whose reads say which thread asked.
class ThreadNotingContent final : public platform::ShareableContentProviding {
public:
    explicit ThreadNotingContent(platform::ShareableContentProviding& inner) : m_inner(inner) {}
    platform::Expected<platform::ShareableContent, platform::ContentError> shareableContent() override {
        if (platform::isMainThread()) ++readsOnGuiThread;
        return m_inner.shareableContent();
    }
    platform::DisplayLayout displayLayout() override { return m_inner.displayLayout(); }
    std::unique_ptr<platform::ContentWatch> watch(std::function<void(ContentChange)> onChange) override {
        return m_inner.watch(std::move(onChange));
    }
    std::atomic<int> readsOnGuiThread{0};

private:
    platform::ShareableContentProviding& m_inner;
};

TEST_F(SpaceTrackerTest, AFailedReadLeavesTheStateUnknownAndNothingIsReadOnTheGuiThread) {
    ThreadNotingContent noting(fake);
    SpaceTracker watched(7, noting, scheduler);
    watched.start([this](bool active) { reports.push_back(active); });
    auto settleWatched = [&] {
        watched.drainReads();
        norvale::testing::pumpEvents();
    };
    settleWatched();

    // The switch cannot be read, now or at the re-check: nothing is known, nothing is told.
    const platform::ContentError failure{platform::ContentError::Code::failed, QStringLiteral("no server")};
    fake.queueContent(platform::unexpected(failure));
    fake.queueContent(platform::unexpected(failure));
    setDesktop(1);
    fake.send(ContentChange::desktopChanged);
    settleWatched();
    scheduler.advanceSeconds(1);
    settleWatched();
    EXPECT_TRUE(reports.empty());

    // The next read that works tells the change.
    fake.send(ContentChange::desktopChanged);
    settleWatched();
    EXPECT_EQ(reports, std::vector<bool>{false});
    EXPECT_EQ(noting.readsOnGuiThread.load(), 0);
    EXPECT_GE(fake.contentReads(), 4);
}

TEST(SpaceTrackerX11Test, SwitchingDesktopsAwayAndBackReportsOnceEach) {
    if (!std::getenv("DISPLAY")) NORVALE_MISSING_SERVICE() << "needs the test display";
    QProcess::execute("wmctrl", {"-s", "0"});
    platform::X11ShareableContent content;
    SpaceTracker tracker(1, content, platform::MainThreadScheduler::shared());
    std::vector<bool> reports;
    tracker.start([&](bool active) { reports.push_back(active); });
    // The desktop the take starts on is read first; a switch before that read would be the start.
    tracker.drainReads();
    norvale::testing::pumpEvents();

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
