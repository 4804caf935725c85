#pragma once
// Times the fragments of a PulseAudio record stream on the host clock: the first by when it was
// heard as a read estimates it (the read's time less the stream's latency), the rest by counting
// frames from it, so the timeline has no jitter and a hole in the stream moves later fragments on
// by its length. The count starts again from a read's estimate when the source paused (a monitor
// delivers nothing while its sink is idle, a suspended source nothing at all) or when it would
// place sound after the estimate (a card running faster than the host clock, or a latency that
// fell). A source that delivers in bursts (its latency fixed at seconds, as generated sources
// do) holds sound back for up to its latency, so its slack widens both limits by that much: the
// count may then run ahead of the host clock, and a reader that must not hand sound on before its
// time holds it back until `after()` has passed (PulseRecordStream does).
// Used on the stream's loop thread only; a plain value, nothing allocated.

#include "platform/core/HostClock.h"

#include <cstdint>
#include <optional>

namespace norvale::platform {

class PulseChunkTiming {
public:
    // How far a counted time may lie after a read's estimate (the first read was a little late)
    // before the count starts again, and how far before it (late reads) until the stream counts
    // as having paused.
    static constexpr int64_t kEarlyToleranceNs = 20'000'000;
    static constexpr int64_t kSilenceGapNs = 200'000'000;

    explicit PulseChunkTiming(int sampleRateHz, int64_t slackNs = 0) : m_sampleRateHz(sampleRateHz), m_slackNs(slackNs) {}

    // When a read at `nowNs` estimates the first waiting frame was heard, `heldFrames` (taken
    // from the stream but not yet counted) and then `readableFrames` (still in the stream) being
    // before the present: the length of the held frames before `latencyNs`, the latency the
    // server reports for the stream's first unread frame; or, until it has reported one, before
    // the length of all of them (the newest has only just arrived, so the first was captured no
    // later than that).
    int64_t heardAt(int64_t nowNs, std::optional<int64_t> latencyNs, int64_t heldFrames, int64_t readableFrames) const {
        return nowNs - framesToNs(heldFrames) - (latencyNs ? *latencyNs : framesToNs(readableFrames));
    }
    // The host time of the first frame of the next fragment, `frames` long, when a read
    // estimates it was heard at `heardNs`. Counts the fragment.
    int64_t next(int64_t heardNs, int64_t frames) {
        const int64_t at = place(heardNs);
        count(frames);
        return at;
    }
    // The host time of the first frame still waiting, when a read estimates it was heard at
    // `heardNs`; counts nothing, so a caller may hold the sound back and ask again later.
    int64_t place(int64_t heardNs) {
        const int64_t counted = m_firstHostTimeNs + framesToNs(m_framesSoFar);
        if (!m_timed || counted > heardNs + kEarlyToleranceNs + m_slackNs || counted < heardNs - kSilenceGapNs - m_slackNs) {
            m_firstHostTimeNs = heardNs - framesToNs(m_framesSoFar);
            m_timed = true;
        }
        return m_firstHostTimeNs + framesToNs(m_framesSoFar);
    }
    // Counts `frames` as taken from the stream.
    void count(int64_t frames) { m_framesSoFar += frames; }
    // The host time `frames` after the first waiting frame.
    int64_t after(int64_t frames) const { return m_firstHostTimeNs + framesToNs(m_framesSoFar + frames); }
    void reset() { *this = PulseChunkTiming(m_sampleRateHz, m_slackNs); }

private:
    int64_t framesToNs(int64_t frames) const { return frames * kNsPerSecond / m_sampleRateHz; }

    int m_sampleRateHz;
    int64_t m_slackNs;
    bool m_timed = false;
    int64_t m_firstHostTimeNs = 0;
    int64_t m_framesSoFar = 0;   // since the first, holes included
};

}  // namespace norvale::platform
