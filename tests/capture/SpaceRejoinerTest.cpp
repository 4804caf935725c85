// The Space rejoiner over real Qt windows and a scripted desktop that knows which windows are
// on the current desktop.

#include "capture/SpaceRejoiner.h"

#include "platform/core/Logger.h"
#include "support/FakeShareableContent.h"

#include <QRasterWindow>
#include <QWindow>
#include <gtest/gtest.h>

#include <set>

using namespace norvale;

namespace {

// A stray is a window whose behaviour has the all-desktops bit but which isn't on the current
// desktop. The fixture plays the desktop: elsewhere holds the windows on another one, and calls
// records what the rejoiner asked for, in order.
class SpaceRejoinerTest : public ::testing::Test {
protected:
    // The callbacks tell whether a window is on the current desktop, set or clear its all-desktops
    // state, and list the windows. Clearing is what brings a window over, so that is when it
    // leaves elsewhere.
    SpaceRejoiner::Desktop desktop() {
        return {[this](QWindow* w) { return !elsewhere.count(w); },
                [this](QWindow* w, bool all) {
                    calls.push_back({w, all});
                    if (!all) elsewhere.erase(w);   // now on the current desktop
                },
                [this] { return windows; }};
    }

    norvale::testing::FakeShareableContent content;
    QWindowList windows;
    std::set<QWindow*> elsewhere;
    std::vector<std::pair<QWindow*, bool>> calls;
    // Declared last, so the members its callbacks use exist before it and outlive it.
    SpaceRejoiner rejoiner{content, desktop()};
};

TEST_F(SpaceRejoinerTest, LeavesWindowsAloneWhenNoneIsAStray) {
    struct Case {
        const char* name;
        uint32_t behavior;
        bool onActiveSpace;
    };
    // Each case has only one half of a stray: the bit without being elsewhere, or being elsewhere
    // without the bit.
    const Case cases[] = {
        {"all-desktops panel on the current desktop", SpaceRejoiner::kCanJoinAllSpaces, true},
        {"ordinary window elsewhere", 0b1010, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWindow window;
        window.setProperty(SpaceRejoiner::kCollectionBehaviorProperty, QVariant::fromValue<uint32_t>(c.behavior));
        windows = {&window};
        elsewhere.clear();
        if (!c.onActiveSpace) elsewhere.insert(&window);
        calls.clear();
        platform::LogCapture log;
        rejoiner.rejoinActiveSpace();
        norvale::testing::pumpEvents();
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(log.countContaining("Putting panels back"), 0);
        EXPECT_EQ(SpaceRejoiner::collectionBehavior(&window), c.behavior);
    }
    // The list holds raw pointers to windows local to the loop, so it is emptied before the
    // rejoiner reads it again.
    windows.clear();
    rejoiner.rejoinActiveSpace();   // no windows at all
    EXPECT_TRUE(calls.empty());
}

TEST_F(SpaceRejoinerTest, MovesStraysAndRestoresTheirBehaviourLater) {
    QWindow plain;
    QRasterWindow raster;
    QWindow ordinary;
    const uint32_t withOtherBits = SpaceRejoiner::kCanJoinAllSpaces | 0b1100;
    plain.setProperty(SpaceRejoiner::kCollectionBehaviorProperty, QVariant::fromValue<uint32_t>(SpaceRejoiner::kCanJoinAllSpaces));
    raster.setProperty(SpaceRejoiner::kCollectionBehaviorProperty, QVariant::fromValue<uint32_t>(withOtherBits));
    windows = {&plain, &ordinary, &raster};
    elsewhere = {&plain, &ordinary, &raster};

    platform::LogCapture log;
    rejoiner.rejoinActiveSpace();
    EXPECT_TRUE(log.contains("Putting panels back on the active Space: QWindow, QRasterWindow"));
    // The bit is cleared now and set again on a later turn.
    EXPECT_EQ(SpaceRejoiner::collectionBehavior(&raster), 0b1100u);
    norvale::testing::pumpEvents();
    EXPECT_EQ(SpaceRejoiner::collectionBehavior(&plain), SpaceRejoiner::kCanJoinAllSpaces);
    EXPECT_EQ(SpaceRejoiner::collectionBehavior(&raster), withOtherBits);
    // Both strays are cleared first and restored in the same order on a later turn. The ordinary
    // window has no behaviour set, so it stays on the other desktop.
    EXPECT_EQ(calls, (std::vector<std::pair<QWindow*, bool>>{{&plain, false}, {&raster, false}, {&plain, true}, {&raster, true}}));
    EXPECT_EQ(elsewhere, std::set<QWindow*>{&ordinary});
}

TEST_F(SpaceRejoinerTest, StartObservesOnceAndRejoinsOnDesktopAndScreenChanges) {
    QWindow panel;
    panel.setProperty(SpaceRejoiner::kCollectionBehaviorProperty, QVariant::fromValue<uint32_t>(SpaceRejoiner::kCanJoinAllSpaces));
    windows = {&panel};
    rejoiner.start();
    rejoiner.start();
    EXPECT_EQ(content.watchesMade(), 2);   // one for desktop changes, one for screen changes

    for (auto change : {platform::ContentChange::desktopChanged, platform::ContentChange::screenChanged}) {
        elsewhere = {&panel};
        calls.clear();
        content.send(change);
        norvale::testing::pumpEvents();
        // One call clears the bit and one sets it again.
        EXPECT_EQ(calls.size(), 2u);
        EXPECT_TRUE(elsewhere.empty());
    }
    // The panel is a stray again, so the empty record means this kind of change is ignored, not
    // that there was nothing to move.
    elsewhere = {&panel};
    calls.clear();
    content.send(platform::ContentChange::windowsChanged);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SpaceRejoinerTest, AWindowReleasedBeforeTheRestoreIsSkipped) {
    auto panel = std::make_unique<QWindow>();
    panel->setProperty(SpaceRejoiner::kCollectionBehaviorProperty, QVariant::fromValue<uint32_t>(SpaceRejoiner::kCanJoinAllSpaces));
    windows = {panel.get()};
    elsewhere = {panel.get()};
    rejoiner.rejoinActiveSpace();
    // Emptied before the panel goes, so the list holds no dead pointer. The one call expected is
    // the clearing; the restore, due on a later turn, must notice that its window is gone.
    windows.clear();
    panel.reset();
    norvale::testing::pumpEvents();
    EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
