// test-resources: x11-desktop
// The panel's shape on a plain X server (a shape mask, so the desktop shows at a round
// panel's corners) and with a compositing manager present (an ARGB window).

#include "platform/desktop/FloatingPanel.h"
#include "platform/desktop/WindowLevels.h"
#include "platform/desktop/support/XcbTree.h"
#include "support/MissingService.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <QGuiApplication>
#include <QPainter>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>

using namespace norvale;
using namespace norvale::testing;

namespace {

class RoundPanel : public platform::FloatingPanel {
public:
    RoundPanel() : FloatingPanel(platform::WindowLevel::bubble) {}

protected:
    void resizeEvent(QResizeEvent*) override {
        QPainterPath path;
        path.addEllipse(QRectF(rect()));
        setShape(path);
    }
    void paintEvent(QPaintEvent* event) override {
        FloatingPanel::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(shape(), QColor(220, 30, 30));
    }
};

class FloatingPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
        m_x = platform::XcbConnection::open();
        ASSERT_TRUE(m_x);
    }
    std::unique_ptr<platform::XcbConnection> m_x;
};

TEST_F(FloatingPanelTest, ARoundPanelOnAPlainServerShowsTheDesktopAtItsCorners) {
    ASSERT_FALSE(platform::FloatingPanel::compositingManagerRunning());
    X11TestWindow desktop("panel-desktop", "#20c020", 400, 400, 400, 400);
    RoundPanel panel;
    EXPECT_FALSE(panel.isComposited());
    panel.setGeometry(500, 500, 200, 200);
    panel.show();
    const QRgb red = qRgb(220, 30, 30), green = qRgb(0x20, 0xc0, 0x20);
    // Wait for the panel to be drawn at its centre; the corners must show the window below.
    QImage shot;
    ASSERT_TRUE(pumpUntil([&] {
        shot = grabScreen(500, 500, 200, 200);
        return near(shot.pixel(100, 100), red);
    }));
    struct Point { const char* name; int x, y; QRgb expected; };
    const Point points[] = {
        {"top-left corner shows the desktop", 4, 4, green},
        {"top-right corner shows the desktop", 195, 4, green},
        {"bottom-left corner shows the desktop", 4, 195, green},
        {"bottom-right corner shows the desktop", 195, 195, green},
        {"left edge middle is the panel", 6, 100, red},
        {"centre is the panel", 100, 100, red},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(near(shot.pixel(p.x, p.y), p.expected)) << std::hex << shot.pixel(p.x, p.y);
    }
    // The panel is not managed: the window manager put no frame around it.
    EXPECT_EQ(topLevelAncestor(*m_x, panel.winId()), panel.winId());
}

TEST_F(FloatingPanelTest, WithACompositingManagerThePanelIsTranslucent) {
    // Stand in for a compositing manager: own the screen's compositing selection.
    xcb_connection_t* c = m_x->get();
    const uint32_t owner = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, m_x->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::string name = "_NET_WM_CM_S0";
    xcb_set_selection_owner(c, owner, m_x->atom(name), XCB_CURRENT_TIME);
    m_x->flush();
    ASSERT_TRUE(platform::FloatingPanel::compositingManagerRunning());

    RoundPanel panel;
    EXPECT_TRUE(panel.isComposited());
    panel.setGeometry(100, 100, 80, 80);
    panel.show();
    ASSERT_TRUE(pumpUntil([&] { return isViewable(*m_x, panel.winId()); }));
    EXPECT_EQ(depth(*m_x, panel.winId()), 32);
    EXPECT_TRUE(panel.mask().isEmpty());

    xcb_destroy_window(c, owner);   // gives the selection up
    m_x->flush();
    EXPECT_TRUE(pumpUntil([] { return !platform::FloatingPanel::compositingManagerRunning(); }));
}

}  // namespace
