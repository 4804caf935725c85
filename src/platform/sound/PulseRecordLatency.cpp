#include "platform/sound/PulseRecordLatency.h"

#include <pulse/stream.h>

namespace norvale::platform {

void PulseRecordLatency::refresh(pa_stream* stream, int64_t nowNs) {
    if (m_requested && nowNs - m_requestedAtNs < kRefreshIntervalNs) return;
    // The answer updates the stream's timing info; nothing waits for it on the loop thread.
    if (pa_operation* operation = pa_stream_update_timing_info(stream, nullptr, nullptr)) pa_operation_unref(operation);
    m_requested = true;
    m_requestedAtNs = nowNs;
}

std::optional<int64_t> PulseRecordLatency::latencyNs(pa_stream* stream) {
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &usec, &negative) < 0) return std::nullopt;
    const auto ns = static_cast<int64_t>(usec) * 1000;
    return negative ? -ns : ns;
}

}  // namespace norvale::platform
