/*
 * Keeps the callback from start() and runs it synchronously inside tick(); an empty callback means
 * stopped.
 */
#include "platform/desktop/support/FakeFrameTicker.h"

namespace norvale::testing {

void FakeFrameTicker::start(Callback onFrame) {
    ++m_starts;
    m_onFrame = std::move(onFrame);
}

void FakeFrameTicker::stop() {
    // Counts only a stop that ends a run, so start, stop, stop adds one.
    if (m_onFrame) ++m_stops;
    m_onFrame = nullptr;
}

bool FakeFrameTicker::tick(int64_t timestampNs) { return tick(timestampNs, timestampNs + m_intervalNs); }

bool FakeFrameTicker::tick(int64_t timestampNs, int64_t targetTimestampNs) {
    if (!m_onFrame) return false;
    Callback onFrame = m_onFrame;   // the callback may stop or restart the ticker
    onFrame(platform::FrameTime{timestampNs, targetTimestampNs});
    return true;
}

}  // namespace norvale::testing
