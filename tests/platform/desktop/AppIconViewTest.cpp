// test-resources: x11-desktop
// Application icons: decoding another program's _NET_WM_ICON safely, the cache rules over fake
// running applications, and a real window's icon drawn by the view on the test's X server.

#include "platform/desktop/AppIconView.h"
#include "platform/desktop/RunningApplications.h"
#include "platform/desktop/support/XcbTree.h"
#include "support/MissingService.h"
#include "support/XcbPlatform.h"

#include <QGuiApplication>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <map>

using namespace norvale;
using namespace norvale::testing;
using platform::AppIconView;
using platform::RunningApplication;

namespace {

QImage solid(int w, int h, QRgb color) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

std::vector<uint32_t> iconData(int w, int h, uint32_t argb) {
    std::vector<uint32_t> data{uint32_t(w), uint32_t(h)};
    data.insert(data.end(), size_t(w) * h, argb);
    return data;
}

TEST(NetWmIconTest, ReadsTheLargestImageAndRefusesWhatRunsPastTheData) {
    auto concat = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case { const char* name; std::vector<uint32_t> data; QSize size; };
    const Case cases[] = {
        {"one image", iconData(2, 3, 0xff112233), {2, 3}},
        {"the larger of two", concat(iconData(2, 2, 0xff000000), iconData(4, 4, 0xffffffff)), {4, 4}},
        {"a valid image then one that overruns", concat(iconData(2, 2, 0xff000000), {8, 8, 1, 2, 3}), {2, 2}},
        {"size overruns the data", {4, 4, 1, 2, 3}, {}},
        {"size overflows when multiplied", {0xffffffff, 0xffffffff, 1}, {}},
        {"zero size", {0, 5}, {}},
        {"absurdly large", concat({5000, 1}, std::vector<uint32_t>(5000, 0xff000000)), {}},
        {"a lone width", {16}, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = platform::decodeNetWmIcon(c.data);
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.size);
    }
    EXPECT_EQ(platform::decodeNetWmIcon(iconData(1, 1, 0x80ff0000)).pixel(0, 0), 0x80ff0000u);
}

class FakeApplications : public platform::RunningApplications {
public:
    std::optional<RunningApplication> withBundleIdentifier(const QString& id) override {
        ++byIdLookups;
        for (const auto& app : apps)
            if (app.bundleIdentifier == id) return app;
        return std::nullopt;
    }
    std::optional<RunningApplication> withProcessID(int32_t pid) override {
        ++byPidLookups;
        for (const auto& app : apps)
            if (app.processID == pid) return app;
        return std::nullopt;
    }
    std::vector<RunningApplication> apps;
    int byIdLookups = 0;
    int byPidLookups = 0;
};

TEST(AppIconCacheTest, CachesFoundIconsUnderTheirKeyOnly) {
    FakeApplications apps;
    const QImage red = solid(8, 8, 0xffff0000), blue = solid(8, 8, 0xff0000ff);
    apps.apps = {{101, "org.example.Red", red}, {202, "org.example.Plain", QImage()}, {303, "org.example.Blue", blue}};

    // An id nobody runs and a running process: the process's icon, cached under the id.
    EXPECT_EQ(AppIconView::icon(101, QString("org.example.NotRunning"), apps), red);
    EXPECT_TRUE(AppIconView::isCached("org.example.NotRunning"));
    EXPECT_FALSE(AppIconView::isCached("pid-101"));

    // A running application without an icon: the generic one, the process id not tried, nothing cached.
    apps.byPidLookups = 0;
    EXPECT_EQ(AppIconView::icon(303, QString("org.example.Plain"), apps), AppIconView::genericIcon());
    EXPECT_EQ(apps.byPidLookups, 0);
    EXPECT_FALSE(AppIconView::isCached("org.example.Plain"));

    struct Case { const char* name; std::optional<int32_t> pid; };
    const Case generic[] = {{"neither value", std::nullopt}, {"process id 0", 0}, {"negative process id", -5}};
    for (const Case& c : generic) {
        SCOPED_TRACE(c.name);
        apps.byPidLookups = apps.byIdLookups = 0;
        EXPECT_EQ(AppIconView::icon(c.pid, std::nullopt, apps), AppIconView::genericIcon());
        EXPECT_EQ(apps.byPidLookups + apps.byIdLookups, 0);
    }

    // Found by process id alone, then served from the cache after the application quit.
    EXPECT_EQ(AppIconView::icon(303, std::nullopt, apps), blue);
    apps.apps.clear();
    apps.byPidLookups = 0;
    EXPECT_EQ(AppIconView::icon(303, std::nullopt, apps), blue);
    EXPECT_EQ(AppIconView::icon(101, QString("org.example.NotRunning"), apps), red);
    EXPECT_EQ(apps.byPidLookups, 0);
}

// A managed window of another client with a class, a process id and an icon property.
uint32_t mapAppWindow(platform::XcbConnection& x, const char* wmClass, size_t classLength, uint32_t pid,
                      const std::vector<uint32_t>& icon) {
    xcb_connection_t* c = x.get();
    const uint32_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), 50, 50, 120, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, classLength, wmClass);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, x.atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32, icon.size(),
                        icon.data());
    xcb_map_window(c, window);
    x.flush();
    return window;
}

TEST(AppIconViewTest, AWindowsIconShowsInTheView) {
    if (QGuiApplication::platformName() != "xcb") NORVALE_MISSING_SERVICE() << "needs the X server of the test environment";
    auto x = platform::XcbConnection::open();
    auto live = platform::X11RunningApplications::open();
    ASSERT_TRUE(x && live);
    static const char goodClass[] = "icontest\0IconTestGood";
    mapAppWindow(*x, goodClass, sizeof goodClass, 4000001, iconData(16, 16, 0xff20a040));
    ASSERT_TRUE(pumpUntil([&] { return live->withProcessID(4000001).has_value(); }));

    AppIconView good(std::nullopt, QString("IconTestGood"), 48, live.get());
    EXPECT_EQ(good.image().pixel(0, 0), 0xff20a040u);
    EXPECT_EQ(live->withBundleIdentifier("IconTestGood")->processID, 4000001);

    // Drawn on screen as a square of the given size.
    good.move(600, 300);
    good.show();
    ASSERT_TRUE(pumpUntil([&] { return near(grabScreen(600 + 24, 300 + 24, 1, 1).pixel(0, 0), qRgb(0x20, 0xa0, 0x40)); }));
    EXPECT_EQ(good.size(), QSize(48, 48));

    // A malformed icon reads as none, and the view falls back to the generic icon. (The window
    // manager of the test desktop replaces a malformed property with its own default icon, so
    // this goes through the same decoding behind a fake list.)
    FakeApplications apps;
    apps.apps = {{4000002, "IconTestBad", platform::decodeNetWmIcon({64, 64, 0xff20a040, 0xff20a040})}};
    AppIconView bad(4000002, std::nullopt, 48, &apps);
    EXPECT_EQ(bad.image(), AppIconView::genericIcon());
    EXPECT_FALSE(AppIconView::isCached("pid-4000002"));
}

}  // namespace
