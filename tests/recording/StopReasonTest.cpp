/*
 * Checks that two stop reasons are equal only when both their kind and their message match, using
 * a table of pairs compared one by one.
 */
#include "session/StopReason.h"

#include <gtest/gtest.h>

using namespace norvale;

TEST(StopReasonTest, EqualityComparesCaseThenMessage) {
    struct Case {
        const char* name;
        StopReason a;
        StopReason b;
        bool equal;
    };
    // The third pair shares the text "x" but differs in kind, which a comparison of messages alone
    // would call equal.
    const Case cases[] = {
        {"failed with the same text", StopReason::failed("x"), StopReason::failed("x"), true},
        {"failed with other texts", StopReason::failed("x"), StopReason::failed("y"), false},
        {"failed and sourceUnavailable with the same text", StopReason::failed("x"),
         StopReason::sourceUnavailable("x"), false},
        {"sourceUnavailable with the same text", StopReason::sourceUnavailable("The display was disconnected."),
         StopReason::sourceUnavailable("The display was disconnected."), true},
        {"user twice", StopReason::user(), StopReason::user(), true},
        {"user and stoppedBySystem", StopReason::user(), StopReason::stoppedBySystem(), false},
        {"lowDiskSpace and systemSleep", StopReason::lowDiskSpace(), StopReason::systemSleep(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        if (c.equal) {
            // Equal values must hash alike to work as keys in unordered containers. Unequal pairs
            // are not checked, since a collision is allowed.
            EXPECT_EQ(std::hash<StopReason>{}(c.a), std::hash<StopReason>{}(c.b));
        }
    }
}
