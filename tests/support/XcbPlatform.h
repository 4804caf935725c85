#pragma once
// Include in a test file of real windows: when a test of that file runs, the program's Qt
// application runs on the X server of the test environment (xcb) instead of the offscreen
// platform that model tests use. Test files of both kinds share one program, so the choice is
// made in main() from the tests the run selects (see TestMain.cpp), not when the file loads.

#include <set>
#include <string>

namespace norvale::testing {

// Source files whose tests need the X server, as gtest names a test's file.
inline std::set<std::string>& xcbTestFiles() {
    static std::set<std::string> files;
    return files;
}

inline bool registerXcbTestFile(const char* file) {
    xcbTestFiles().insert(file);
    return true;
}

namespace {
// One per including source file: __BASE_FILE__ is the file being compiled, not this header.
[[maybe_unused]] const bool kUsesXcbPlatform = registerXcbTestFile(__BASE_FILE__);
}  // namespace

}  // namespace norvale::testing
