/*
 * Checks that a frame ticker delivers frames through the Qt event loop, stops on request and
 * derives its interval from the screen. The tests that start one pump events until a callback
 * calls stop(), then compare what the callbacks recorded by reference. The interval test starts
 * nothing and only reads the computed value.
 */
#include "platform/desktop/QtFrameTicker.h"
#include "platform/desktop/support/XcbTree.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace norvale::platform {
namespace {

TEST(FrameTickerTest, TicksWithRisingStampsOneIntervalAheadUntilStopped) {
    QWidget window;
    QtFrameTicker ticker(&window);
    std::vector<FrameTime> frames;
    ticker.start([&](const FrameTime& t) {
        frames.push_back(t);
        if (frames.size() == 3) ticker.stop();   // stopping from inside a frame
    });
    EXPECT_TRUE(ticker.isRunning());
    ASSERT_TRUE(testing::pumpUntil([&] { return !ticker.isRunning(); }));
    // No frame after the stop, even with the event loop running on.
    QEventLoop loop;
    // At 60 Hz, 150 ms leaves room for about nine more frames, so a ticker still running would
    // push the count past 3.
    QTimer::singleShot(150, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].targetTimestampNs - frames[i].timestampNs, ticker.frameIntervalNs());
        if (i > 0) {
            EXPECT_GT(frames[i].timestampNs, frames[i - 1].timestampNs);
        }
    }
}

TEST(FrameTickerTest, RestartReplacesTheCallbackAndARestartedTickerTicksAgain) {
    QtFrameTicker ticker;
    int first = 0, second = 0;
    ticker.start([&](const FrameTime&) { ++first; });
    // No events are pumped between the two starts, so the first callback must stay at zero calls.
    ticker.start([&](const FrameTime&) {
        if (++second == 2) ticker.stop();
    });
    ASSERT_TRUE(testing::pumpUntil([&] { return !ticker.isRunning(); }));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 2);

    int third = 0;
    ticker.start([&](const FrameTime&) {
        ++third;
        ticker.stop();
    });
    ASSERT_TRUE(testing::pumpUntil([&] { return !ticker.isRunning(); }));
    EXPECT_EQ(third, 1);
    ticker.stop();   // stopping a stopped ticker is harmless
}

TEST(FrameTickerTest, IntervalFollowsTheScreenRateUnderTheCap) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // A reported rate of 1 Hz or less counts as 60, giving an expected interval of about 16.67 ms.
    const double rate = screen->refreshRate() > 1 ? screen->refreshRate() : 60;
    EXPECT_NEAR(QtFrameTicker().frameIntervalNs(), 1e9 / rate, 1);
    EXPECT_NEAR(QtFrameTicker(nullptr, 1e6).frameIntervalNs(), 1e9 / rate, 1);
    // A cap below the screen rate wins: at 60 Hz the cap is 30, so the interval doubles to about
    // 33.3 ms. The tolerance of 1 ns absorbs rounding.
    EXPECT_NEAR(QtFrameTicker(nullptr, rate / 2).frameIntervalNs(), 2e9 / rate, 1);
}

}  // namespace
}  // namespace norvale::platform
