#pragma once
// One PulseAudio record stream on a main loop of its own, bound to one source by name: 32-bit
// float at the source's own rate and channel count, never moved to another source by the server
// (a removed source ends the stream instead of silently carrying it elsewhere). The audio
// handler receives the sound timed on the host clock when it was heard (PulseChunkTiming, from
// the latency the server reports for the stream: PulseRecordLatency), in pieces of at most
// the fragment length, each handed on only once its last frame is due: a source that sends sound
// ahead of its time has it copied out and held back until then (up to its latency and a second
// more). The handler runs on the loop thread and must not lock, allocate or log. The
// configuration handler runs on the loop thread too when the stream fails, is suspended or
// resumes; it should only hop elsewhere.

#include "platform/core/Expected.h"
#include "platform/sound/PulseLoop.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace norvale::platform {

class PulseRecordStream {
public:
    struct Format {
        int sampleRateHz = 0;
        int channels = 0;
        int64_t sourceLatencyNs = 0;   // the source's own latency: how bursty its deliveries are
        friend bool operator==(const Format&, const Format&) = default;
    };
    struct Handlers {
        // `frames` interleaved frames of the format's channels, the first captured at `hostTimeNs`.
        std::function<void(const float* samples, int64_t frames, int64_t hostTimeNs)> audio;
        std::function<void()> configurationChanged;
    };

    // `fragmentFrames`: how much sound one delivery brings at most.
    PulseRecordStream(std::string sourceName, Format format, int64_t fragmentFrames, Handlers handlers);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Connects and waits until the stream records (or fails). Not on the GUI thread.
    Expected<void, PulseError> start();
    // Ends the stream and the loop; no handler runs after it returns. Idempotent.
    void stop();
    // Connected, recording and not suspended; any thread.
    bool isRunning() const { return m_running.load(); }
    const Format& format() const { return m_format; }

private:
    struct Private;
    const std::string m_sourceName;
    const Format m_format;
    const int64_t m_fragmentFrames;
    const Handlers m_handlers;
    std::atomic<bool> m_running{false};
    std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
