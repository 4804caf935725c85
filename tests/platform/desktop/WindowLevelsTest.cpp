// test-resources: x11-desktop
// Panels stacked by level in the X server's own window tree: shown in any order, lifted to
// another level, and restored after other windows were raised or mapped over them.

#include "platform/desktop/FloatingPanel.h"
#include "platform/desktop/WindowLevels.h"
#include "platform/desktop/support/XcbTree.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <QGuiApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace norvale;
using namespace norvale::testing;
namespace WindowLevel = platform::WindowLevel;

namespace {

class WindowLevelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X server of the test environment";
        m_x = platform::XcbConnection::open();
        ASSERT_TRUE(m_x);
    }

    platform::FloatingPanel& addPanel(int level, int offset) {
        auto panel = std::make_unique<platform::FloatingPanel>(level);
        panel->setGeometry(200 + offset * 20, 200 + offset * 20, 160, 120);
        m_panels.push_back(std::move(panel));
        return *m_panels.back();
    }

    // Our panels' windows as the server stacks them, bottom to top.
    std::vector<uint32_t> serverOrder() {
        std::vector<uint32_t> order;
        for (uint32_t w : rootChildren(*m_x))
            for (const auto& p : m_panels)
                if (p->isVisible() && p->winId() == w) order.push_back(w);
        return order;
    }
    std::vector<uint32_t> wantedOrder() {
        std::vector<uint32_t> order;
        for (QWidget* w : platform::WindowLevels::shared().stackingOrder()) order.push_back(w->winId());
        return order;
    }
    // Every shown panel lies above `window` and in the wanted order.
    bool stackedOver(uint32_t window) {
        const auto children = rootChildren(*m_x);
        const auto wanted = wantedOrder();
        if (wanted.empty() || serverOrder() != wanted) return false;
        return stackIndex(children, window) < stackIndex(children, wanted.front());
    }
    bool allViewable() {
        return std::all_of(m_panels.begin(), m_panels.end(),
                           [&](const auto& p) { return !p->isVisible() || isViewable(*m_x, p->winId()); });
    }

    std::unique_ptr<platform::XcbConnection> m_x;
    std::vector<std::unique_ptr<platform::FloatingPanel>> m_panels;
};

TEST_F(WindowLevelsTest, ShownPanelsStackInLevelOrderAboveManagedWindows) {
    X11TestWindow below("levels-below", "#202080", 150, 150, 400, 300);
    X11TestWindow other("levels-other", "#208020", 170, 170, 400, 300);
    // Shown in shuffled order; the expected stacking is by level, not by showing.
    const int shuffled[] = {WindowLevel::abovePickerOverlay, WindowLevel::outline, WindowLevel::countdown,
                            WindowLevel::pickerOverlay, WindowLevel::bubble, WindowLevel::controlBar};
    int offset = 0;
    for (int level : shuffled) addPanel(level, offset++).show();
    ASSERT_TRUE(pumpUntil([&] { return allViewable(); }));

    std::vector<int> levels;
    for (QWidget* w : platform::WindowLevels::shared().stackingOrder())
        levels.push_back(platform::WindowLevels::shared().level(w));
    EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end()));
    EXPECT_EQ(levels.size(), std::size(shuffled));
    EXPECT_TRUE(pumpUntil([&] { return stackedOver(topLevelAncestor(*m_x, other.id())); }));

    struct Step {
        const char* name;
        std::function<uint32_t()> disturb;   // returns the window the panels must lie above
    };
    const Step steps[] = {
        {"a managed window raised by the window manager",
         [&] {
             const uint32_t frame = topLevelAncestor(*m_x, below.id());
             below.raise();
             // Wait until the window manager did raise it over the other managed window.
             pumpUntil([&] {
                 const auto c = rootChildren(*m_x);
                 return stackIndex(c, frame) > stackIndex(c, topLevelAncestor(*m_x, other.id()));
             });
             return frame;
         }},
        {"an unmanaged window of another client mapped on top",
         [&] { return mapForeignOverrideWindow(*m_x, 210, 210, 100, 100); }},
        {"the bubble lifted above the picker overlays",
         [&] {
             for (auto& p : m_panels)
                 if (p->level() == WindowLevel::bubble) p->setLevel(WindowLevel::abovePickerOverlay);
             return topLevelAncestor(*m_x, other.id());
         }},
        {"a panel of the lowest level shown again",
         [&] {
             m_panels[1]->hide();
             m_panels[1]->show();
             return topLevelAncestor(*m_x, other.id());
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const uint32_t under = step.disturb();
        EXPECT_TRUE(pumpUntil([&] { return allViewable() && stackedOver(under); }));
    }
    // The lifted bubble arrived on top of its new level, above the list shown there first.
    const auto order = platform::WindowLevels::shared().stackingOrder();
    EXPECT_EQ(order.back(), m_panels[4].get());
}

TEST_F(WindowLevelsTest, AMenuOfAPanelStaysAboveThePanels) {
    auto& bar = addPanel(WindowLevel::controlBar, 0);
    addPanel(WindowLevel::countdown, 1).show();
    bar.show();
    ASSERT_TRUE(pumpUntil([&] { return allViewable(); }));
    QMenu menu(&bar);
    menu.addAction("Item");
    menu.popup(bar.geometry().center());
    ASSERT_TRUE(pumpUntil([&] { return menu.isVisible() && isViewable(*m_x, menu.winId()); }));
    const uint32_t foreign = mapForeignOverrideWindow(*m_x, 210, 210, 60, 60);
    EXPECT_TRUE(pumpUntil([&] { return stackedOver(foreign); }));
    const auto children = rootChildren(*m_x);
    EXPECT_GT(stackIndex(children, menu.winId()), stackIndex(children, wantedOrder().back()));
    menu.hide();
}

TEST_F(WindowLevelsTest, ADestroyedPanelLeavesTheRegistry) {
    auto panel = std::make_unique<platform::FloatingPanel>(WindowLevel::bubble);
    QWidget* raw = panel.get();
    panel->setGeometry(300, 300, 50, 50);
    panel->show();
    ASSERT_TRUE(platform::WindowLevels::shared().contains(raw));
    panel.reset();
    EXPECT_FALSE(platform::WindowLevels::shared().contains(raw));
    EXPECT_TRUE(platform::WindowLevels::shared().stackingOrder().empty());
}

}  // namespace
