/*
 * Drives a SourceCatalog against a fake content provider and a clock that moves only when a test
 * advances it. A test scripts the provider's answers, then asks for a refresh directly or sends a
 * change and advances the clock past the 0.3 s debounce. Answers arrive through the event loop, so
 * the tests pump until a callback or the new state shows up. Signal counters show what was
 * published, and the provider's read and watch counts reveal work that must not happen.
 */
#include "capture/SourceCatalog.h"

#include "capture/PublicSpacesProvider.h"
#include "platform/core/Logger.h"
#include "platform/core/ManualScheduler.h"
#include "support/FakeShareableContent.h"

#include <gtest/gtest.h>

using namespace norvale;
using norvale::testing::FakeShareableContent;
using norvale::testing::pumpUntil;
using platform::ContentChange;

namespace {

// Frames use the root's coordinates, with y growing downwards from the top of LEFT. The catalog
// turns them over against the 900-high root space, so RIGHT, at y 0 with height 1080, is expected
// at 900 - 0 - 1080 = -180.
platform::DisplayLayout layout(double insetOfSecond = 0) {
    platform::DisplayLayout l;
    l.displays = {{1, QStringLiteral("LEFT"), {0, 0, 1440, 900}, 1, true, 0},
                  {2, QStringLiteral("RIGHT"), {1440, 0, 1920, 1080}, 1, false, insetOfSecond}};
    l.rootSpace = {{0, 0, 1440, 900}};
    return l;
}

// Windows are listed and stacked in the order of the ids given, and share one frame that lies
// within LEFT. The owner's process id is 1000 plus the window id, so window 10 belongs to process
// 1010.
platform::ShareableContent contentWith(std::vector<uint32_t> windowIDs) {
    platform::ShareableContent c;
    c.layout = layout();
    for (uint32_t id : windowIDs) {
        c.windows.push_back({id, QStringLiteral("Window %1").arg(id),
                             platform::ShareableApplication{int32_t(1000 + id), QStringLiteral("App"), QStringLiteral("app")},
                             {100, 100, 400, 300}, 0, true, 0u});
        c.onScreenOrder.push_back(id);
    }
    return c;
}

std::vector<uint32_t> idsOf(const std::vector<WindowInfo>& windows) {
    std::vector<uint32_t> ids;
    for (const WindowInfo& w : windows) ids.push_back(w.id);
    return ids;
}

class SourceCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        provider->setLayout(layout());
        provider->setContent(contentWith({10, 11}));
        catalog = std::make_unique<SourceCatalog>(provider, std::make_shared<PublicSpacesProvider>(), scheduler);
        QObject::connect(catalog.get(), &SourceCatalog::displaysChanged, [this] { ++displaysChanges; });
        QObject::connect(catalog.get(), &SourceCatalog::windowsChanged, [this] { ++windowsChanges; });
        QObject::connect(catalog.get(), &SourceCatalog::spacesChanged, [this] { ++spacesChanges; });
    }

    // Pumps until the refresh reports, then hands its result back. A timeout fails the expectation
    // and also comes back as an error, so a caller's hasValue check fails instead of an empty
    // optional being read.
    platform::Expected<void, SourceError> refreshAndWait() {
        std::optional<platform::Expected<void, SourceError>> outcome;
        catalog->refresh([&](const platform::Expected<void, SourceError>& r) { outcome = r; });
        EXPECT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(platform::unexpected(SourceError::contentUnavailable(QStringLiteral("timed out"))));
    }

    std::shared_ptr<FakeShareableContent> provider = std::make_shared<FakeShareableContent>();
    platform::ManualScheduler scheduler;
    std::unique_ptr<SourceCatalog> catalog;
    int displaysChanges = 0;
    int windowsChanges = 0;
    int spacesChanges = 0;
};

TEST_F(SourceCatalogTest, RefreshListsDisplaysWindowsAndSpaces) {
    ASSERT_TRUE(refreshAndWait().hasValue());
    ASSERT_EQ(catalog->displays().size(), 2u);
    EXPECT_EQ(catalog->displays()[1], (DisplayInfo{2, QStringLiteral("RIGHT"), {1440, -180, 1920, 1080}, 1, false, 0}));
    EXPECT_EQ(idsOf(catalog->windows()), (std::vector<uint32_t>{10, 11}));
    ASSERT_EQ(catalog->spaces().size(), 2u);
    EXPECT_EQ(catalog->spaces()[0].windowIDs, (std::vector<uint32_t>{10, 11}));
    EXPECT_EQ(displaysChanges, 1);
    EXPECT_EQ(windowsChanges, 1);
    EXPECT_EQ(spacesChanges, 2) << "once for the displays, once for the windows";

    // The same answer again publishes nothing.
    ASSERT_TRUE(refreshAndWait().hasValue());
    EXPECT_EQ(displaysChanges, 1);
    EXPECT_EQ(windowsChanges, 1);
    EXPECT_EQ(spacesChanges, 2);
}

// The debounce counts 0.3 s from the latest change. The second change comes at 0.1 s, so the
// refresh is due at 0.4 s: none at 0.39 s, one at 0.40 s.
TEST_F(SourceCatalogTest, BurstOfChangesRefreshesOnceAfterTheLast) {
    catalog->startObserving();
    provider->send(ContentChange::windowsChanged);
    scheduler.advanceSeconds(0.1);
    provider->send(ContentChange::desktopChanged);
    scheduler.advanceSeconds(0.29);
    EXPECT_EQ(catalog->refreshGeneration(), 0u) << "0.39 s after the first, 0.29 s after the second";
    scheduler.advanceSeconds(0.01);
    EXPECT_EQ(catalog->refreshGeneration(), 1u);
    scheduler.advanceSeconds(5);
    EXPECT_EQ(catalog->refreshGeneration(), 1u);
    // The generation is already 1 while the windows may still be on their way, so they are waited
    // for.
    ASSERT_TRUE(pumpUntil([&] { return catalog->windows().size() == 2; }));
}

TEST_F(SourceCatalogTest, ObservesOnceAndStopsCancellingAPendingRefresh) {
    catalog->startObserving();
    catalog->startObserving();
    EXPECT_EQ(provider->watchesMade(), 1);
    EXPECT_TRUE(catalog->isObserving());

    platform::LogCapture log;
    provider->send(ContentChange::windowsChanged);
    EXPECT_TRUE(catalog->hasScheduledRefresh());
    catalog->stopObserving();
    EXPECT_EQ(provider->liveWatches(), 0);
    // One second is well past the debounce, so a refresh left scheduled by the stop would run here
    // and show in the generation or the read count.
    scheduler.advanceSeconds(1);
    EXPECT_EQ(catalog->refreshGeneration(), 0u);
    EXPECT_TRUE(log.messages("sources").empty());
    EXPECT_EQ(provider->contentReads(), 0);

    catalog->startObserving();
    EXPECT_EQ(provider->watchesMade(), 2);
}

// Following the displays outlasts observing: the stop ends the interest in windows but must leave
// the one watch that keeps monitor changes coming, until the catalog is destroyed.
TEST_F(SourceCatalogTest, FollowedDisplaysStayCurrentWhileNobodyObserves) {
    ASSERT_TRUE(refreshAndWait().hasValue());
    catalog->followDisplays();
    catalog->startObserving();
    catalog->stopObserving();
    EXPECT_FALSE(catalog->isObserving());
    EXPECT_EQ(provider->liveWatches(), 1) << "the monitors are still watched";
    // Taken before the monitor moves, so the comparison below shows that updating the displays
    // needs the layout alone, not a content read.
    const int reads = provider->contentReads();

    platform::DisplayLayout moved = layout();
    moved.displays[1].frame = {1440, 0, 2560, 1440};
    provider->setLayout(moved);
    provider->send(ContentChange::screenChanged);
    ASSERT_TRUE(pumpUntil([&] { return catalog->displays().size() == 2 && catalog->displays()[1].frame.width() == 2560; }));
    // Window changes wait for the next observer: nothing reads the window list meanwhile.
    provider->send(ContentChange::windowsChanged);
    EXPECT_FALSE(catalog->hasScheduledRefresh());
    scheduler.advanceSeconds(1);
    EXPECT_EQ(provider->contentReads(), reads);
    catalog.reset();
    EXPECT_EQ(provider->liveWatches(), 0);
}

// Both refreshes are asked for before events are pumped, so the second overtakes the first. Both
// callers are told of success, but only the second answer is stored.
TEST_F(SourceCatalogTest, OvertakenRefreshStoresNothing) {
    provider->queueContent(contentWith({20}));
    provider->queueContent(contentWith({21, 22}));
    // Success adds 1 and failure 100, so only two successes can make 2.
    int reported = 0;
    catalog->refresh([&](const auto& r) { reported += r.hasValue() ? 1 : 100; });
    catalog->refresh([&](const auto& r) { reported += r.hasValue() ? 1 : 100; });
    ASSERT_TRUE(pumpUntil([&] { return reported == 2; }));
    EXPECT_EQ(idsOf(catalog->windows()), (std::vector<uint32_t>{21, 22}));
    EXPECT_EQ(windowsChanges, 1) << "the older answer was never stored";

    // An overtaken refresh still reports its own failure.
    provider->queueContent(platform::unexpected(platform::ContentError{platform::ContentError::Code::failed, "gone"}));
    std::optional<bool> firstSucceeded;
    catalog->refresh([&](const auto& r) { firstSucceeded = r.hasValue(); });
    // This newer refresh succeeds and decides the catalog's state, so the older failure reaches
    // its own caller but leaves windowListError empty.
    ASSERT_TRUE(refreshAndWait().hasValue());
    ASSERT_TRUE(pumpUntil([&] { return firstSucceeded.has_value(); }));
    EXPECT_FALSE(*firstSucceeded);
    EXPECT_FALSE(catalog->windowListError().has_value());
}

// A failed read records its error and leaves the last good list in place. The next success clears
// the error and replaces the list, here shrinking it to one window.
TEST_F(SourceCatalogTest, WindowListFailureKeepsTheWindowsAndIsClearedLater) {
    ASSERT_TRUE(refreshAndWait().hasValue());
    provider->setContent(platform::unexpected(platform::ContentError{platform::ContentError::Code::userDeclined, {}}));
    const auto failed = refreshAndWait();
    ASSERT_FALSE(failed.hasValue());
    EXPECT_EQ(failed.error().code, SourceError::Code::screenRecordingNotAllowed);
    EXPECT_EQ(catalog->windowListError(), SourceError::of(SourceError::Code::screenRecordingNotAllowed));
    EXPECT_EQ(idsOf(catalog->windows()), (std::vector<uint32_t>{10, 11}));

    provider->setContent(contentWith({10}));
    ASSERT_TRUE(refreshAndWait().hasValue());
    EXPECT_FALSE(catalog->windowListError().has_value());
    EXPECT_EQ(idsOf(catalog->windows()), (std::vector<uint32_t>{10}));
}

// A debounced refresh has no caller to tell, so its failure must reach the log, once.
TEST_F(SourceCatalogTest, DebouncedFailureIsLogged) {
    provider->setContent(platform::unexpected(platform::ContentError{platform::ContentError::Code::failed, "no server"}));
    platform::LogCapture log;
    catalog->startObserving();
    provider->send(ContentChange::windowsChanged);
    scheduler.advanceSeconds(0.3);
    const std::string line = "Couldn’t refresh the window list: Couldn’t get the list of screens and windows.";
    ASSERT_TRUE(pumpUntil([&] { return log.count(line) == 1; }));
}

// The same list again must stay silent, while a changed top inset alone, with ids and frames as
// before, counts as a change.
TEST_F(SourceCatalogTest, PublishesOnlyRealDisplayChanges) {
    ASSERT_TRUE(refreshAndWait().hasValue());
    std::vector<DisplayInfo> same = catalog->displays();
    catalog->setDisplays(same);
    EXPECT_EQ(displaysChanges, 1);
    same[1].safeAreaTopInset = 32;
    catalog->setDisplays(same);
    EXPECT_EQ(displaysChanges, 2);

    // A monitor change updates the displays at once and refreshes after the debounce.
    catalog->startObserving();
    platform::DisplayLayout moved = layout();
    moved.displays[1].frame = {1440, 0, 2560, 1440};
    provider->setLayout(moved);
    provider->send(ContentChange::screenChanged);
    ASSERT_TRUE(pumpUntil([&] { return catalog->displays()[1].frame.width() == 2560; }));
    // The 1 comes from the refresh at the top of the test. The clock hasn't moved since the
    // change, so the new width can't come from a debounced refresh.
    EXPECT_EQ(catalog->refreshGeneration(), 1u) << "no refresh before the debounce";
    EXPECT_TRUE(catalog->hasScheduledRefresh());
}

// No refresh comes first, so the displays found at the end were filled by resolving.
TEST_F(SourceCatalogTest, ResolveLogsItsOutcome) {
    platform::LogCapture log;
    // The region asks for 641 × 361 and is expected as 640 × 360, its odd sides brought down to
    // even pixels. Window 99 isn't in the content, which holds 10 and 11, so it is reported as
    // closed.
    struct Case {
        const char* name;
        CaptureSource source;
        std::string line;
    };
    const Case cases[] = {
        {"display", CaptureSource::display(1), "Resolved display at 30 fps: 1440×900 px, scale 1.000000"},
        {"region", CaptureSource::region(2, {0, 0, 641, 361}), "Resolved region at 30 fps: 640×360 px, scale 1.000000"},
        {"closed window", CaptureSource::window(99), "Couldn’t resolve window: That window is no longer open."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool done = false;
        catalog->resolve(c.source, 30, [&](const auto&) { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        EXPECT_EQ(log.count(c.line), 1) << ::testing::PrintToString(log.messages("sources"));
    }
    EXPECT_EQ(catalog->displays().size(), 2u) << "resolving reads the displays too";
}

}  // namespace
