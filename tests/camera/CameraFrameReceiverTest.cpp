// The frame receiver: frames reach an attached take only; drops are counted only while a take
// is attached, logged at the first and every 30th, and attaching restarts the count.

#include "camera/CameraFrameReceiver.h"
#include "platform/core/Logger.h"
#include "support/CameraTestSupport.h"

#include <gtest/gtest.h>

using namespace norvale;

TEST(CameraFrameReceiverTest, DeliversOnlyToAnAttachedSinkAndCountsDropsWhileAttached) {
    platform::LogCapture logs;
    CameraFrameReceiver receiver;
    auto deliver = [&](int64_t ns) {
        receiver.queue().sync([&] {
            receiver.deliver(platform::SampleBuffer::video(platform::PixelBuffer::create(platform::PixelFormat::nv12, 16, 16),
                                                           platform::MediaTime(ns, 1'000'000'000)));
        });
    };
    deliver(1);
    receiver.frameDropped();
    EXPECT_EQ(receiver.droppedCount(), 0);

    auto sink = std::make_shared<norvale::testing::CollectingSink>();
    receiver.setSink(sink);
    deliver(2);
    EXPECT_EQ(sink->count(), 1);
    EXPECT_EQ(sink->last().presentationTime(), platform::MediaTime(2, 1'000'000'000));   // already host time

    for (int i = 0; i < 60; ++i) receiver.frameDropped();
    EXPECT_EQ(receiver.droppedCount(), 60);
    EXPECT_EQ(logs.countContaining("Dropped camera frames: "), 3);   // 1, 30, 60
    EXPECT_TRUE(logs.contains("Dropped camera frames: 30"));

    receiver.setSink(nullptr);
    deliver(3);
    EXPECT_EQ(sink->count(), 1);
    EXPECT_EQ(receiver.droppedCount(), 60);   // detaching keeps the count
    receiver.setSink(sink);
    EXPECT_EQ(receiver.droppedCount(), 0);
}
