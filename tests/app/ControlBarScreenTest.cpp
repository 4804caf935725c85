// The control bar's screen for a capture display.

#include "app/ControlBarScreen.h"
#include "platform/desktop/WorkingScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

using namespace norvale;

TEST(ControlBarScreenTest, AnUnknownOrUnpluggedDisplayGivesTheScreenTheUserWorksOn) {
    // The working screen is the expected fallback, so it is read first and must exist: a null one
    // would make the fallback comparisons match a null result.
    QScreen* primary = platform::workingScreen();
    ASSERT_TRUE(primary);
    QScreen* other = QGuiApplication::screens().size() > 1 ? QGuiApplication::screens().at(1) : primary;
    // The lookup knows 42 alone. 43 therefore comes back null like a display that was unplugged,
    // while the empty optional has no number to look up.
    const auto lookup = [other](uint32_t id) -> QScreen* { return id == 42 ? other : nullptr; };
    struct Case {
        const char* name;
        std::optional<uint32_t> displayID;
        QScreen* expected;
    };
    const Case cases[] = {
        {"a plugged-in display", 42, other},
        {"an unplugged display", 43, primary},
        {"no display", std::nullopt, primary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(controlBarScreen(c.displayID, lookup), c.expected);
    }
    // The overload taking a display list must fall back the same way: an empty list holds no 43.
    EXPECT_EQ(controlBarScreen(43, std::vector<DisplayInfo>{}), primary);
}
