#pragma once
// Host time: nanoseconds of CLOCK_MONOTONIC. Code that waits or stamps goes through a Clock so
// tests can substitute a ManualClock and advance it instead of sleeping.

#include <atomic>
#include <cstdint>

namespace norvale::platform {

// Nanoseconds of CLOCK_MONOTONIC.
int64_t hostTimeNs();

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t secondsToNs(double s) { return static_cast<int64_t>(s * 1e9 + (s >= 0 ? 0.5 : -0.5)); }
constexpr double nsToSeconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t nowNs() const = 0;
};

// The real host clock.
class SystemClock final : public Clock {
public:
    int64_t nowNs() const override { return hostTimeNs(); }
    static SystemClock& shared();
};

// A clock that moves only when told; safe to read from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(int64_t startNs = 1'000 * kNsPerSecond) : m_now(startNs) {}
    int64_t nowNs() const override { return m_now.load(std::memory_order_acquire); }
    void setNs(int64_t ns) { m_now.store(ns, std::memory_order_release); }
    void advanceNs(int64_t ns) { m_now.fetch_add(ns, std::memory_order_acq_rel); }

private:
    std::atomic<int64_t> m_now;
};

}  // namespace norvale::platform
