#pragma once
// The latency of a record stream as the sound server reports it: how long ago the first frame
// the stream has not yet read was heard. It counts the sound waiting in the stream and on its way
// to us, what the source holds before handing it on and, on a monitor, less the latency of its
// sink (a monitor hands on what its sink renders, which is heard only once the sink has played out
// what it holds before it: so on a monitor the latency is often negative). The server's figures
// are asked for again every kRefreshIntervalNs and interpolated between answers by the client
// library, which needs the stream connected with PA_STREAM_INTERPOLATE_TIMING. Used on the
// stream's loop thread only.

#include <cstdint>
#include <optional>

struct pa_stream;

namespace norvale::platform {

class PulseRecordLatency {
public:
    static constexpr int64_t kRefreshIntervalNs = 100'000'000;

    // Asks the server for fresh figures when the last request is older than the interval; the
    // answer arrives on the loop later. `stream` is connected.
    void refresh(pa_stream* stream, int64_t nowNs);
    // The latency now, or none until the server has answered once.
    static std::optional<int64_t> latencyNs(pa_stream* stream);
    void reset() { m_requested = false; }

private:
    bool m_requested = false;
    int64_t m_requestedAtNs = 0;
};

}  // namespace norvale::platform
