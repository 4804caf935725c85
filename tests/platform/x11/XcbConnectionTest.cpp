/*
 * Checks an X connection against a live server, interning atoms and looking them up in both
 * directions, and checks that opening an absent display yields null.
 */
#include "platform/x11/XcbConnection.h"
#include "support/MissingService.h"

#include <gtest/gtest.h>

#include <cstdlib>

using norvale::platform::XcbConnection;

namespace {

TEST(XcbConnectionTest, InternsAtomsAndNamesThem) {
    if (!std::getenv("DISPLAY")) NORVALE_MISSING_SERVICE() << "needs an X display";
    auto connection = XcbConnection::open();
    ASSERT_NE(connection, nullptr);
    EXPECT_NE(connection->root(), 0u);
    EXPECT_FALSE(connection->hasError());

    connection->internAtoms({"WM_NAME", "_NET_CLIENT_LIST", "NORVALE_TEST_ATOM"});
    EXPECT_EQ(connection->atom("WM_NAME"), 39u) << "a predefined atom keeps its number";
    // The server picks this number, so only its being nonzero and stable can be checked.
    const uint32_t custom = connection->atom("NORVALE_TEST_ATOM");
    EXPECT_NE(custom, 0u);
    EXPECT_EQ(connection->atom("NORVALE_TEST_ATOM"), custom);
    EXPECT_EQ(connection->atomName(custom), "NORVALE_TEST_ATOM");
    EXPECT_EQ(connection->atomName(0), "");
}

TEST(XcbConnectionTest, NoServerGivesNoConnection) {
    // Names its display explicitly, so this runs even where DISPLAY is unset.
    EXPECT_EQ(XcbConnection::open(":4095"), nullptr);
}

}  // namespace
