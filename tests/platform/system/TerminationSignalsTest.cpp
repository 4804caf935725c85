// SIGTERM and SIGINT reach the GUI thread as requests, once per delivery, and the previous
// handlers come back afterwards.

#include "platform/system/TerminationSignals.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>
#include <vector>

using namespace norvale;

namespace {
volatile sig_atomic_t g_previousHandlerRuns = 0;
void previousHandler(int) { g_previousHandlerRuns = g_previousHandlerRuns + 1; }
}  // namespace

TEST(TerminationSignalsTest, SignalsBecomeRequestsOnTheGuiThread) {
    struct sigaction previous{};
    previous.sa_handler = previousHandler;
    sigemptyset(&previous.sa_mask);
    struct sigaction saved[2];
    ::sigaction(SIGTERM, &previous, &saved[0]);
    ::sigaction(SIGINT, &previous, &saved[1]);
    {
        platform::TerminationSignals termination;
        std::vector<int> requests;
        bool onGuiThread = true;
        QObject::connect(&termination, &platform::TerminationSignals::terminationRequested, [&](int number) {
            requests.push_back(number);
            onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        // Delivered to another thread of the process, as the kernel may choose.
        std::thread([] { ::kill(::getpid(), SIGTERM); }).join();
        ::raise(SIGINT);
        ASSERT_TRUE(norvale::testing::pumpUntil([&] { return requests.size() == 2; }));
        EXPECT_EQ(requests, (std::vector<int>{SIGTERM, SIGINT}));
        EXPECT_TRUE(onGuiThread);
        EXPECT_EQ(g_previousHandlerRuns, 0) << "the process is not ended on the spot";
    }
    ::raise(SIGTERM);
    EXPECT_EQ(g_previousHandlerRuns, 1) << "the previous handler is back";
    ::sigaction(SIGTERM, &saved[0], nullptr);
    ::sigaction(SIGINT, &saved[1], nullptr);
}
