#pragma once
// Times the fragments of a PulseAudio record stream on the host clock: the first by its arrival,
// the rest by counting frames from it, so the timeline has no jitter and a hole in the stream
// moves later fragments on by its length. The count starts again from the arrival time when the
// source paused (a monitor delivers nothing while its sink is idle, a suspended source nothing
// at all) or when it would place sound after its arrival (a card running faster than the host
// clock). A source that delivers in bursts (its latency fixed at seconds, as generated sources
// do) holds sound back for up to its latency, so its slack widens both limits by that much: the
// count may then run ahead of the host clock, and a reader that must not hand sound on before its
// time holds it back until `after()` has passed (PulseRecordStream does).
// Used on the stream's loop thread only; a plain value, nothing allocated.

#include "platform/core/HostClock.h"

#include <cstdint>

namespace norvale::platform {

class PulseChunkTiming {
public:
    // How far a counted time may lie after the arrival time (the first arrival was a little
    // late) before the count starts again, and how far before it (late deliveries) until the
    // stream counts as having paused.
    static constexpr int64_t kEarlyToleranceNs = 20'000'000;
    static constexpr int64_t kSilenceGapNs = 200'000'000;

    explicit PulseChunkTiming(int sampleRateHz, int64_t slackNs = 0) : m_sampleRateHz(sampleRateHz), m_slackNs(slackNs) {}

    // The host time of the first frame of the next fragment, `frames` long, read at `nowNs`
    // while `readableFrames` (this fragment included) were waiting. Counts the fragment.
    int64_t next(int64_t nowNs, int64_t readableFrames, int64_t frames) {
        const int64_t at = place(nowNs, readableFrames);
        count(frames);
        return at;
    }
    // The host time of the first frame still waiting, read at `nowNs` while `readableFrames`
    // were waiting; counts nothing, so a caller may hold the sound back and ask again later.
    int64_t place(int64_t nowNs, int64_t readableFrames) {
        // The newest readable frame has only just arrived, so the first waiting frame was
        // captured no later than the length of everything readable ago. (The stream latency is
        // no measure here: on a monitor it counts the sink's queued playback.)
        const int64_t arrivedNs = nowNs - framesToNs(readableFrames);
        const int64_t counted = m_firstHostTimeNs + framesToNs(m_framesSoFar);
        if (!m_timed || counted > arrivedNs + kEarlyToleranceNs + m_slackNs || counted < arrivedNs - kSilenceGapNs - m_slackNs) {
            m_firstHostTimeNs = arrivedNs - framesToNs(m_framesSoFar);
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
