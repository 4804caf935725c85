/*
 * Logs from two threads while a capture is alive, then checks that both lines arrive in order with
 * area, level and text, and that a private argument is masked unless debug logging is on.
 */
#include "platform/core/Logger.h"

#include <gtest/gtest.h>

#include <thread>

using namespace norvale::platform;

TEST(LoggerTest, CapturesLinesWithTheirAreaAndHidesPrivateArguments) {
    LogCapture capture;
    setDebugLogging(false);
    logInfo(lcCapture(), QStringLiteral("Recording saved: %1 s").arg(1.5));
    // Joining at once fixes the order of the two records and makes sure the second exists before
    // it is read.
    std::thread([] { logError(lcEditor(), QStringLiteral("Couldn’t save session.json: %1").arg(privateArg(std::string("/home/a")))); }).join();
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (LogCapture::Record{"capture", LogLevel::info, "Recording saved: 1.5 s"}));
    EXPECT_EQ(records[1], (LogCapture::Record{"editor", LogLevel::error, "Couldn’t save session.json: <private>"}));
    setDebugLogging(true);
    EXPECT_EQ(privateArg(QStringLiteral("/home/a")), QStringLiteral("/home/a"));
    // The switch is process-wide, so it is turned off again for later tests.
    setDebugLogging(false);
}
