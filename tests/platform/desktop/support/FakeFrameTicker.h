#pragma once
// A frame ticker that ticks only when a test calls tick(); it records how often it was
// started and stopped.

#include "platform/desktop/FrameTicker.h"

namespace norvale::testing {

class FakeFrameTicker final : public platform::FrameTicker {
public:
    // The interval tick(t) adds to t for the frame's target time; 1/60 s by default.
    explicit FakeFrameTicker(int64_t frameIntervalNs = 16'666'667) : m_intervalNs(frameIntervalNs) {}

    void start(Callback onFrame) override;
    void stop() override;
    bool isRunning() const override { return static_cast<bool>(m_onFrame); }

    // Delivers one frame when running (does nothing when stopped); returns whether it did.
    bool tick(int64_t timestampNs);
    bool tick(int64_t timestampNs, int64_t targetTimestampNs);

    int startCount() const { return m_starts; }
    int stopCount() const { return m_stops; }
    int64_t frameIntervalNs() const { return m_intervalNs; }

private:
    int64_t m_intervalNs;
    Callback m_onFrame;
    int m_starts = 0;
    int m_stops = 0;
};

}  // namespace norvale::testing
