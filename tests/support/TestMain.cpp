// Test main for tests that need a Qt application: a QApplication on the offscreen platform,
// unless QT_QPA_PLATFORM names another, or on the test's X server (xcb) whenever a selected test
// comes from a file of real windows (support/XcbPlatform.h).
#include "platform/core/SerialQueue.h"
#include "support/XcbPlatform.h"

#include <QApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

// gtest's own filter syntax: patterns with * and ?, separated by ':', a '-' starting the
// patterns to leave out.
bool globMatches(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) return text.empty();
    if (pattern.front() == '*')
        return globMatches(pattern.substr(1), text) || (!text.empty() && globMatches(pattern, text.substr(1)));
    if (text.empty()) return false;
    if (pattern.front() != '?' && pattern.front() != text.front()) return false;
    return globMatches(pattern.substr(1), text.substr(1));
}

bool anyMatches(std::string_view patterns, std::string_view name) {
    while (true) {
        const auto end = patterns.find(':');
        if (globMatches(patterns.substr(0, end), name)) return true;
        if (end == std::string_view::npos) return false;
        patterns.remove_prefix(end + 1);
    }
}

bool selected(std::string_view filter, const std::string& name) {
    const auto dash = filter.find('-');
    const auto positive = filter.substr(0, dash);
    if (!anyMatches(positive.empty() ? "*" : positive, name)) return false;
    return dash == std::string_view::npos || !anyMatches(filter.substr(dash + 1), name);
}

bool runsATestOnXcb() {
    const auto& files = norvale::testing::xcbTestFiles();
    if (files.empty()) return false;
    const std::string filter = GTEST_FLAG_GET(filter);
    auto* unit = ::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit->total_test_suite_count(); ++s) {
        const auto* suite = unit->GetTestSuite(s);
        for (int t = 0; t < suite->total_test_count(); ++t) {
            const auto* info = suite->GetTestInfo(t);
            if (files.contains(info->file()) &&
                selected(filter, std::string(suite->name()) + "." + info->name()))
                return true;
        }
    }
    return false;
}

}  // namespace

// libx265 keeps allocations for the life of the process; the programs that encode would
// otherwise report them as leaks at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("DISPLAY") && runsATestOnXcb()) setenv("QT_QPA_PLATFORM", "xcb", 1);
    else setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto app = std::make_unique<QApplication>(argc, argv);
    const int status = RUN_ALL_TESTS();
    // Every worker ends before the program does, and before the application: a worker that
    // outlives it would leave its share of the application's per-thread state (font caches
    // among them) behind. Objects left for deletion go first, as they may release queues, and
    // work left on the pool may release a queue from one of its own tasks.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone();
        norvale::platform::SerialQueue::joinReleasedWorkers();
    }
    app.reset();
    norvale::platform::SerialQueue::joinReleasedWorkers();
    return status;
}
