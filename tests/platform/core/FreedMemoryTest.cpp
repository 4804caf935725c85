// Giving freed memory back: when the trim runs (after its settling delay, once for a burst of
// requests, one at a time, never while held) and where (a worker, never the GUI thread); and,
// with glibc's own allocator, that what a worker thread freed leaves the process.
#include "platform/core/FreedMemory.h"

#include "platform/support/CountingTrim.h"
#include "support/EventLoop.h"

#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace norvale;
using namespace norvale::testing;
using platform::FreedMemory;

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define NORVALE_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVALE_OWN_ALLOCATOR 1
#endif
#endif
#ifndef NORVALE_OWN_ALLOCATOR
#define NORVALE_OWN_ALLOCATOR 0
#endif

[[maybe_unused]] long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

}  // namespace

TEST(FreedMemoryTest, ABurstOfRequestsIsOneTrimOnAWorkerAfterTheDelay) {
    CountingTrim trim;
    FreedMemory::giveBack();
    FreedMemory::giveBack();
    trim.scheduler.advanceNs(FreedMemory::kSettleDelayNs / 2);
    FreedMemory::giveBack();   // the delay starts again
    EXPECT_EQ(trim.scheduler.pendingCount(), 1u);
    trim.scheduler.advanceNs(FreedMemory::kSettleDelayNs - 1);
    EXPECT_TRUE(trim.isWaiting()) << "the delay runs from the last request";
    trim.scheduler.advanceNs(1);
    ASSERT_TRUE(pumpUntil([&] { return trim.count() == 1; }));
    EXPECT_NE(trim.threads().front(), std::this_thread::get_id());
    EXPECT_FALSE(trim.isWaiting());
}

TEST(FreedMemoryTest, ARequestDuringATrimRunsAfterIt) {
    struct Runs {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> running{0}, most{0}, started{0}, ended{0};
    };
    const auto runs = std::make_shared<Runs>();
    platform::ManualScheduler scheduler;
    FreedMemory::setTrimForTesting(
        [runs] {
            const int now = ++runs->running;
            if (now > runs->most) runs->most = now;
            if (++runs->started == 1) runs->released.wait();
            --runs->running;
            ++runs->ended;
        },
        &scheduler);
    FreedMemory::giveBack();
    scheduler.advanceNs(FreedMemory::kSettleDelayNs);
    ASSERT_TRUE(pumpUntil([&] { return runs->started == 1; }));
    FreedMemory::giveBack();
    QCoreApplication::processEvents();
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "waits for the running trim";
    runs->release.set_value();
    ASSERT_TRUE(pumpUntil([&] { return scheduler.pendingCount() == 1; }));
    scheduler.advanceNs(FreedMemory::kSettleDelayNs);
    ASSERT_TRUE(pumpUntil([&] { return runs->ended == 2; }));
    EXPECT_EQ(runs->most, 1) << "one trim at a time";
    FreedMemory::setTrimForTesting({}, nullptr);
}

TEST(FreedMemoryTest, HeldRequestsWaitForTheLastHold) {
    CountingTrim trim;
    // Asked for while held.
    std::optional<FreedMemory::Hold> first(std::in_place), second(std::in_place);
    EXPECT_TRUE(FreedMemory::isHeld());
    FreedMemory::giveBack();
    EXPECT_FALSE(trim.isWaiting());
    first.reset();
    EXPECT_FALSE(trim.isWaiting());
    second.reset();
    EXPECT_FALSE(FreedMemory::isHeld());
    ASSERT_TRUE(trim.isWaiting());
    trim.settle();
    ASSERT_TRUE(pumpUntil([&] { return trim.count() == 1; }));

    // Held while it waits out its delay: it waits for the hold too.
    ASSERT_TRUE(pumpUntil([&] {
        FreedMemory::giveBack();
        return trim.isWaiting();
    }));
    first.emplace();
    EXPECT_FALSE(trim.isWaiting());
    trim.scheduler.advanceNs(10 * FreedMemory::kSettleDelayNs);
    first.reset();
    ASSERT_TRUE(trim.isWaiting());
    trim.settle();
    ASSERT_TRUE(pumpUntil([&] { return trim.count() == 2; }));

    // Held with nothing asked for: nothing to do after.
    first.emplace();
    first.reset();
    EXPECT_FALSE(trim.isWaiting());
}

// A worker thread's arena keeps what the thread freed between blocks still in use; the trim
// returns those pages, the blocks in use stay. Built only where glibc's allocator is the one in
// use: under the sanitizer its own allocator stands in, and a test that could only skip is left
// out of the list.
#if !NORVALE_OWN_ALLOCATOR
TEST(FreedMemoryTest, WhatAWorkerFreedLeavesTheProcess) {
    constexpr size_t kBlock = 64 * 1024;   // below glibc's threshold for a mapping of its own
    constexpr size_t kBlocks = 4096;       // 256 MiB
    constexpr long kFreedKb = long(kBlock * kBlocks / 1024);
    platform::ManualScheduler scheduler;
    FreedMemory::setTrimForTesting({}, &scheduler);
    std::vector<void*> inUse;
    std::thread([&] {
        std::vector<volatile char*> blocks;
        for (size_t i = 0; i < kBlocks; ++i) {
            blocks.push_back(static_cast<volatile char*>(std::malloc(kBlock)));
            // Written through volatile: stores to memory freed unread would be left out.
            for (size_t at = 0; at < kBlock; at += 4096) blocks.back()[at] = 1;
            inUse.push_back(std::malloc(64));
        }
        for (volatile char* block : blocks) std::free(const_cast<char*>(block));
    }).join();
    const long before = residentKb();
    FreedMemory::giveBack();
    scheduler.advanceNs(FreedMemory::kSettleDelayNs);
    const bool dropped = pumpUntil([&] { return residentKb() < before - kFreedKb * 3 / 4; }, std::chrono::seconds(60));
    EXPECT_TRUE(dropped) << "resident " << before << " kB before the trim, " << residentKb() << " kB after";
    for (void* block : inUse) std::free(block);
    FreedMemory::setTrimForTesting({}, nullptr);
}
#endif
