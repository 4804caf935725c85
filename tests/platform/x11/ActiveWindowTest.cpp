// test-resources: x11-desktop
// The active window as openbox names it, and the pointer, on the test display.

#include "platform/x11/ActiveWindow.h"
#include "platform/x11/PointerSource.h"
#include "support/MissingService.h"
#include "support/X11TestWindow.h"

#include <gtest/gtest.h>

using namespace norvale;
using norvale::testing::runProgram;
using norvale::testing::X11TestWindow;

namespace {

// Asks until `want` answers or about ten seconds have passed; the window manager acts on its own time.
std::optional<uint32_t> activeUntil(const platform::ActiveWindow& active, std::optional<uint32_t> want) {
    std::optional<uint32_t> seen;
    for (int i = 0; i < 100; ++i) {
        seen = active.window();
        if (seen == want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return seen;
}

}  // namespace

TEST(ActiveWindowTest, NamesTheFocusedWindowUnlessItIsOurs) {
    if (!std::getenv("DISPLAY")) NORVALE_MISSING_SERVICE() << "needs an X display";
    auto active = platform::openX11ActiveWindow();
    ASSERT_TRUE(active);
    X11TestWindow first("active-first", "#204080", 200, 200, 200, 150);
    X11TestWindow second("active-second", "#804020", 600, 200, 200, 150);

    runProgram("xdotool", {"windowactivate", "--sync", QString::number(first.id())});
    EXPECT_EQ(activeUntil(*active, first.id()), first.id());
    runProgram("xdotool", {"windowactivate", "--sync", QString::number(second.id())});
    EXPECT_EQ(activeUntil(*active, second.id()), second.id());

    // The same window, once it carries this process's id, is one of ours.
    second.claimForThisProcess();
    EXPECT_EQ(activeUntil(*active, std::nullopt), std::nullopt);

    second.close();
    runProgram("xdotool", {"windowactivate", "--sync", QString::number(first.id())});
    EXPECT_EQ(activeUntil(*active, first.id()), first.id());
    first.close();
    EXPECT_NE(activeUntil(*active, std::nullopt), first.id()) << "a closed window is never named";
}

TEST(ActiveWindowTest, HandsTheKeyboardBackOnlyFromOurWindowToAWindowThatExists) {
    if (!std::getenv("DISPLAY")) NORVALE_MISSING_SERVICE() << "needs an X display";
    auto active = platform::openX11ActiveWindow();
    ASSERT_TRUE(active);
    X11TestWindow remembered("handback-remembered", "#208040", 200, 200, 200, 150);
    X11TestWindow ours("handback-ours", "#402080", 600, 200, 200, 150);
    X11TestWindow gone("handback-gone", "#808020", 400, 500, 200, 150);
    ours.claimForThisProcess();
    const uint32_t goneID = gone.id();
    gone.close();

    // Someone else's window has the keyboard: nothing is taken from it.
    runProgram("xdotool", {"windowactivate", "--sync", QString::number(remembered.id())});
    ASSERT_EQ(activeUntil(*active, remembered.id()), remembered.id());
    runProgram("xdotool", {"windowactivate", "--sync", QString::number(ours.id())});
    ASSERT_EQ(activeUntil(*active, std::nullopt), std::nullopt);
    EXPECT_FALSE(active->handBack(goneID)) << "a closed window gets nothing";

    EXPECT_TRUE(active->handBack(remembered.id()));
    EXPECT_EQ(activeUntil(*active, remembered.id()), remembered.id()) << "the window manager activated it";
    EXPECT_EQ(runProgram("xdotool", {"getactivewindow"}).toUInt(), remembered.id());
    EXPECT_FALSE(active->handBack(remembered.id())) << "not ours to give any more";
}

TEST(ActiveWindowTest, PointerComesInModelCoordinates) {
    if (!std::getenv("DISPLAY")) NORVALE_MISSING_SERVICE() << "needs an X display";
    auto pointer = platform::openX11PointerSource();
    ASSERT_TRUE(pointer);
    struct Case {
        const char* name;
        int rootX, rootY;
        platform::Point model;
    };
    // The left monitor (1920 × 1080 at the root's origin) is primary: y flips about its height.
    const Case cases[] = {
        {"near the left monitor's top-left", 10, 20, {10, 1060}},
        {"on the right monitor", 2500, 1000, {2500, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runProgram("xdotool", {"mousemove", "--sync", QString::number(c.rootX), QString::number(c.rootY)});
        EXPECT_EQ(pointer->location(), c.model);
    }
}
