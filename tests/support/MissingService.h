#pragma once
// For a test that needs a service of the test environment (the X display, the sound server)
// and finds it missing. Run by hand, the test skips, so the rest of the suite still runs on a
// machine without a desktop. Under CI (NORVALE_TEST_STRICT=1) it fails instead: a test desktop
// that did not start must not pass with its tests skipped.
// Used as GTEST_SKIP() is, in a test body or SetUp():
//     if (!std::getenv("DISPLAY")) NORVALE_MISSING_SERVICE() << "needs an X display";

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace norvale::testing {

inline bool servicesAreRequired() {
    const char* strict = std::getenv("NORVALE_TEST_STRICT");
    return strict && std::string_view(strict) != "" && std::string_view(strict) != "0";
}

inline ::testing::TestPartResult::Type missingServiceResult() {
    return servicesAreRequired() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

}  // namespace norvale::testing

#define NORVALE_MISSING_SERVICE() return GTEST_MESSAGE_("", ::norvale::testing::missingServiceResult())
