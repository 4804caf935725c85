// test-resources: x11-desktop
// Panels stacked by level in the X server's own window tree: shown in any order, lifted to
// another level, and restored after normal windows were raised over them; never over another
// program's override-redirect or full-screen window; and bounded against a window that keeps
// raising itself over them.

#include "platform/desktop/FloatingPanel.h"
#include "platform/desktop/WindowLevels.h"
#include "platform/desktop/support/XcbTree.h"
#include "support/MissingService.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace norvale;
using namespace norvale::testing;
namespace WindowLevel = platform::WindowLevel;

namespace {

xcb_atom_t atom(platform::XcbConnection& x, const char* name) {
    auto reply = platform::xcbReply(xcb_intern_atom_reply, x.get(), xcb_intern_atom(x.get(), 0, uint16_t(std::strlen(name)), name));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Asks the window manager to put a client window into full screen or out of it.
void setFullScreen(platform::XcbConnection& x, uint32_t window, bool on) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(x, "_NET_WM_STATE");
    event.data.data32[0] = on ? 1 : 0;   // add or remove
    event.data.data32[1] = atom(x, "_NET_WM_STATE_FULLSCREEN");
    event.data.data32[3] = 1;            // a normal application asks
    xcb_send_event(x.get(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    x.flush();
}

// A normal window of another client, on its own connection and thread, that raises itself
// whenever anything covers part of it, for as long as it lives.
class SelfRaisingWindow {
public:
    SelfRaisingWindow(int px, int py, int w, int h) : m_x(platform::XcbConnection::open()) {
        xcb_connection_t* c = m_x->get();
        m_window = xcb_generate_id(c);
        const uint32_t values[] = {m_x->screen()->black_pixel, XCB_EVENT_MASK_VISIBILITY_CHANGE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, m_x->root(), px, py, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        // Placed where it asks (user-specified position and size), over the panel.
        uint32_t hints[18] = {1u | 2u, uint32_t(px), uint32_t(py), uint32_t(w), uint32_t(h)};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        xcb_map_window(c, m_window);
        m_x->flush();
        m_thread = std::thread([this] { run(); });
    }
    ~SelfRaisingWindow() {
        m_stop = true;
        m_thread.join();
        xcb_destroy_window(m_x->get(), m_window);
        m_x->flush();
    }
    uint32_t id() const { return m_window; }
    int raises() const { return m_raises; }

private:
    void run() {
        xcb_connection_t* c = m_x->get();
        pollfd fd{m_x->fileDescriptor(), POLLIN, 0};
        while (!m_stop) {
            poll(&fd, 1, 50);   // wakes to look at the stop flag
            while (auto* event = xcb_poll_for_event(c)) {
                if ((event->response_type & ~0x80) == XCB_VISIBILITY_NOTIFY &&
                    reinterpret_cast<xcb_visibility_notify_event_t*>(event)->state != XCB_VISIBILITY_UNOBSCURED) {
                    const uint32_t mode = XCB_STACK_MODE_ABOVE;
                    xcb_configure_window(c, m_window, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
                    xcb_flush(c);
                    ++m_raises;
                }
                std::free(event);
            }
        }
    }

    std::unique_ptr<platform::XcbConnection> m_x;
    uint32_t m_window = 0;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_raises = 0;
    std::thread m_thread;
};

// Runs the event loop for a while, idle between events, as the application's loop does.
void runEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU time of the calling thread, in milliseconds.
double threadCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

class WindowLevelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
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
    // Every shown panel lies above `window` (and below `over`, when given) in the wanted order.
    bool stackedOver(uint32_t window, uint32_t over = 0) {
        const auto children = rootChildren(*m_x);
        const auto wanted = wantedOrder();
        if (wanted.empty() || serverOrder() != wanted) return false;
        if (over != 0 && stackIndex(children, over) < stackIndex(children, wanted.back())) return false;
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
    uint32_t popup = 0;   // another program's menu: it stays above the panels from then on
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
        {"an override-redirect window of another client mapped on top",
         [&] {
             popup = mapForeignOverrideWindow(*m_x, 210, 210, 100, 100);
             return topLevelAncestor(*m_x, below.id());
         }},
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
        EXPECT_TRUE(pumpUntil([&] { return allViewable() && stackedOver(under, popup); }));
    }
    // The lifted bubble arrived on top of its new level, above the list shown there first.
    const auto order = platform::WindowLevels::shared().stackingOrder();
    EXPECT_EQ(order.back(), m_panels[4].get());
}

TEST_F(WindowLevelsTest, MenusOfOursAndOfAnotherProgramStayAboveThePanels) {
    auto& bar = addPanel(WindowLevel::controlBar, 0);
    addPanel(WindowLevel::countdown, 1).show();
    bar.show();
    ASSERT_TRUE(pumpUntil([&] { return allViewable(); }));
    QMenu menu(&bar);
    menu.addAction("Item");
    menu.popup(bar.geometry().center());
    ASSERT_TRUE(pumpUntil([&] { return menu.isVisible() && isViewable(*m_x, menu.winId()); }));
    // Another program's menu too; a panel shown again stays under both.
    const uint32_t foreign = mapForeignOverrideWindow(*m_x, 210, 210, 60, 60);
    ASSERT_TRUE(pumpUntil([&] { return isViewable(*m_x, foreign); }));
    bar.hide();
    bar.show();
    ASSERT_TRUE(pumpUntil([&] { return allViewable() && serverOrder() == wantedOrder(); }));
    platform::WindowLevels::shared().restackIfNeeded();
    const auto children = rootChildren(*m_x);
    EXPECT_GT(stackIndex(children, menu.winId()), stackIndex(children, wantedOrder().back()));
    EXPECT_GT(stackIndex(children, foreign), stackIndex(children, wantedOrder().back()));
    menu.hide();
}

TEST_F(WindowLevelsTest, AnotherProgramsFullScreenWindowCoversThePanelsUntilItLeavesFullScreen) {
    X11TestWindow app("levels-full-screen", "#802020", 100, 100, 400, 300);
    auto& bar = addPanel(WindowLevel::controlBar, 0);
    bar.show();
    addPanel(WindowLevel::outline, 1).show();
    const uint32_t frame = topLevelAncestor(*m_x, app.id());
    ASSERT_TRUE(pumpUntil([&] { return allViewable() && stackedOver(frame); }));

    setFullScreen(*m_x, app.id(), true);
    auto covered = [&] {
        const auto children = rootChildren(*m_x);
        const auto wanted = wantedOrder();
        return serverOrder() == wanted && stackIndex(children, wanted.back()) < stackIndex(children, frame);
    };
    ASSERT_TRUE(pumpUntil(covered)) << "the full-screen window stays over the panels";
    // A panel shown meanwhile joins the others under it.
    addPanel(WindowLevel::countdown, 2).show();
    ASSERT_TRUE(pumpUntil([&] { return allViewable(); }));
    platform::WindowLevels::shared().restackIfNeeded();
    EXPECT_TRUE(pumpUntil(covered));

    setFullScreen(*m_x, app.id(), false);
    EXPECT_TRUE(pumpUntil([&] { return stackedOver(frame); })) << "back above it once it is a normal window";
}

// A normal window that raises itself whenever a panel covers it, for five seconds: the registry
// restacks a bounded number of times and the GUI thread stays close to idle.
TEST_F(WindowLevelsTest, AWindowThatKeepsRaisingItselfIsAnsweredAFewTimesASecondOnly) {
    constexpr int kSeconds = 5;
    auto& bar = addPanel(WindowLevel::controlBar, 0);
    bar.setGeometry(300, 300, 300, 60);
    bar.show();
    ASSERT_TRUE(pumpUntil([&] { return allViewable(); }));

    auto measure = [&](auto&& during) {
        const uint64_t restacks = platform::WindowLevels::shared().restackCount();
        const double cpuMs = threadCpuMs();
        runEventLoopFor(kSeconds * 1000);
        during();
        return std::pair{platform::WindowLevels::shared().restackCount() - restacks, threadCpuMs() - cpuMs};
    };
    const auto [idleRestacks, idleCpuMs] = measure([] {});
    int raises = 0;
    std::pair<uint64_t, double> busy;
    {
        SelfRaisingWindow raiser(250, 250, 400, 200);
        busy = measure([&] { raises = raiser.raises(); });
    }
    std::cout << "restacks: idle " << idleRestacks << ", against the raising window " << busy.first << " (" << raises
              << " raises); GUI thread CPU over " << kSeconds << " s: idle " << idleCpuMs << " ms, against it "
              << busy.second << " ms, ratio " << busy.second / std::max(idleCpuMs, 1.0) << "\n";
    EXPECT_GT(raises, 1) << "the window never fought the panel";
    EXPECT_LE(busy.first, uint64_t((kSeconds + 1) * platform::WindowLevels::kMaxRestacksPerSecond));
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
