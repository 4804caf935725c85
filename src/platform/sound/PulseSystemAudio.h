#pragma once
// The sound of the computer: a PulseAudio record stream on the monitor of the default sink,
// 48 kHz stereo float. Buffers are timed on the host clock when they were heard (PulseChunkTiming):
// the first by its read less the stream's latency as the server reports it, which on a monitor
// takes in the sink's (PulseRecordLatency), the rest by counting frames from it, so the timeline
// has no jitter and a hole in the stream moves later buffers on by its length; the count starts
// again when the source paused (a monitor delivers nothing while its sink is idle) or when it
// would place sound after a read's estimate. It also follows whether the sink it listens to
// plays, that is, whether sound is on its way: a newly connected monitor hears nothing until its
// sink has played out what it had rendered ahead (as much as its players' latency), and a monitor
// whose sink is idle or suspended may deliver nothing at all. Handlers run on the Pulse loop
// thread; they should only queue the buffer elsewhere.

#include "platform/media/AudioBuffer.h"
#include "platform/core/Expected.h"
#include "platform/sound/PulseLoop.h"

#include <functional>
#include <memory>
#include <string>

struct pa_stream;

namespace norvale::platform {

class PulseSystemAudio {
public:
    static constexpr int kSampleRateHz = 48000;
    static constexpr int kChannelCount = 2;
    static constexpr const char* kDefaultMonitor = "@DEFAULT_MONITOR@";

    struct Chunk {
        int64_t hostTimeNs = 0;   // when the first frame was captured
        AudioBuffer samples;      // interleaved float, kSampleRateHz, kChannelCount
    };
    struct Handlers {
        std::function<void(Chunk)> audio;
        // The stream or the server went away; called once, on the loop thread.
        std::function<void(PulseError)> stopped;
    };

    explicit PulseSystemAudio(Handlers handlers, std::string sourceName = kDefaultMonitor);
    ~PulseSystemAudio();
    PulseSystemAudio(const PulseSystemAudio&) = delete;
    PulseSystemAudio& operator=(const PulseSystemAudio&) = delete;

    // Whether the sink whose monitor the stream records plays (some stream of it runs): told
    // once the stream records and again at every change, on the loop thread. A source that is
    // no sink's monitor is told as not playing. Before start().
    void setPlayingHandler(std::function<void(bool)> handler);

    // Connects and waits until the stream records. Not on the GUI thread.
    Expected<void, PulseError> start();
    // Ends the stream; no handler runs after it returns.
    void stop();

private:
    struct Private;
    static void onStreamState(pa_stream* stream, void* userdata);
    static void onRead(pa_stream* stream, size_t bytes, void* userdata);
    void readAvailable();
    void streamStateChanged();
    // Which sink the stream's source monitors, then whether it runs; loop thread or loop lock.
    void lookUpSink();
    void lookUpSinkState();
    void setPlaying(bool playing);

    const Handlers m_handlers;
    std::function<void(bool)> m_playing;
    const std::string m_sourceName;
    std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
