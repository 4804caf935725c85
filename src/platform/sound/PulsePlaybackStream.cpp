/*
 * Plays what a render function produces through a PulseAudio stream that asks for data as its
 * queue drains. start() connects a loop, creates the stream and waits for it to be ready; from
 * then on the loop thread calls onWrite, which renders and writes, while onState watches for a
 * lost connection. Other threads take the loop lock to read the position or tear down, so a slow
 * render function holds them up.
 */
#include "platform/sound/PulsePlaybackStream.h"

#include "platform/core/Logger.h"
#include "platform/sound/PulseLoop.h"

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <optional>
#include <vector>

namespace norvale::platform {

namespace {

// Drops the reference and nothing more; tearDown() disconnects the stream first.
struct StreamUnref {
    void operator()(pa_stream* s) const { pa_stream_unref(s); }
};
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;

// Two float channels make 8 bytes, the unit for turning the server's byte counts into frames.
constexpr int64_t kBytesPerFrame = sizeof(float) * AudioOutput::kChannelCount;
// What the server keeps queued ahead of the speaker: short, so a pause or a seek is heard soon.
constexpr int64_t kTargetLatencyFrames = AudioOutput::kSampleRateHz / 25;

}  // namespace

struct PulsePlaybackStream::Private {
    std::unique_ptr<PulseLoop> loop;
    StreamPtr stream;          // under the loop lock
    Render render;             // loop thread once started
    bool started = false;      // loop thread: the stream reached READY
    std::atomic<bool> lost{false};
    std::vector<float> scratch;   // loop thread
    std::optional<int64_t> lastPlayed;   // under the loop lock

    // Has two jobs, told apart by `started`: during start() it wakes the waiting thread, which
    // reads the state itself; afterwards it records a failure in `lost`, since nobody is waiting
    // any more.
    static void onState(pa_stream*, void* userdata) {
        auto* p = static_cast<Private*>(userdata);
        if (!p->stream) return;
        if (!p->started) {
            p->loop->signal();   // start() waits for READY or a failure
            return;
        }
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(p->stream.get()))) p->lost = true;
    }
    static void onWrite(pa_stream* s, size_t bytes, void* userdata) {
        auto* p = static_cast<Private*>(userdata);
        const int64_t frames = static_cast<int64_t>(bytes) / kBytesPerFrame;
        if (frames <= 0) return;
        // Filled with zeros for each request, because the buffer is reused and would otherwise
        // replay old sound where the render function writes nothing.
        p->scratch.assign(static_cast<size_t>(frames * AudioOutput::kChannelCount), 0.0f);
        if (p->render) p->render(p->scratch.data(), frames);   // what it leaves stays silence
        // With no free callback given, PulseAudio copies the data, so `scratch` is free for the
        // next request.
        pa_stream_write(s, p->scratch.data(), static_cast<size_t>(frames * kBytesPerFrame), nullptr, 0, PA_SEEK_RELATIVE);
    }

    // The caller holds the loop lock. The callbacks go before the disconnect, so the state change
    // it causes doesn't reach onState.
    void tearDown() {
        if (!stream) return;
        pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
        pa_stream_set_write_callback(stream.get(), nullptr, nullptr);
        pa_stream_disconnect(stream.get());
        stream.reset();
    }
};

PulsePlaybackStream::PulsePlaybackStream() : d(std::make_unique<Private>()) {}

PulsePlaybackStream::~PulsePlaybackStream() { stop(); }

std::optional<std::string> PulsePlaybackStream::start(Render render) {
    // A second start() replaces the running stream, and this also clears away a loop left by a
    // start that failed after connecting.
    stop();
    auto loop = PulseLoop::connect(std::string(kBundleIdentifier) + ".preview");
    if (!loop) return loop.error().description;
    d->loop = std::move(*loop);
    d->started = false;
    d->lost = false;
    d->lastPlayed.reset();
    // In place before the stream exists, as the server may ask for data before start() has
    // returned.
    d->render = std::move(render);

    PulseLoop::Lock lock(*d->loop);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(kSampleRateHz),
                              static_cast<uint8_t>(kChannelCount)};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    d->stream.reset(pa_stream_new(d->loop->context(), "Preview", &spec, &map));
    if (!d->stream) return d->loop->lastError();
    pa_stream_set_state_callback(d->stream.get(), &Private::onState, d.get());
    pa_stream_set_write_callback(d->stream.get(), &Private::onWrite, d.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // The target is in bytes: 48000 / 25 = 1920 frames, or 40 ms, times 8 is 15360. The fields set
    // to -1 leave the choice to the server.
    attr.tlength = static_cast<uint32_t>(kTargetLatencyFrames * kBytesPerFrame);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(d->stream.get(), nullptr, &attr, flags, nullptr, nullptr) < 0) {
        // Copied before tearDown() makes further calls on the context whose error this is.
        const std::string text = d->loop->lastError();
        d->tearDown();
        return text;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(d->stream.get());
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) {
            const std::string text = d->loop->lastError();
            d->tearDown();
            return text;
        }
        d->loop->wait();
    }
    // Set while the lock is held, so no state callback can fall between seeing READY and the
    // switch to reporting through `lost`.
    d->started = true;
    return std::nullopt;
}

// Not to be called from the render function: it takes the loop lock and ends the loop thread,
// which is the thread that function runs on.
void PulsePlaybackStream::stop() {
    if (!d->loop) return;
    {
        PulseLoop::Lock lock(*d->loop);
        d->tearDown();
    }
    // Outside the lock's scope, because destroying the loop stops its thread. Once that is done no
    // callback can be using `render`, so it can be cleared.
    d->loop.reset();
    d->render = nullptr;
}

std::optional<int64_t> PulsePlaybackStream::playedFrames() const {
    if (!d->loop || d->lost) return std::nullopt;
    PulseLoop::Lock lock(*d->loop);
    if (!d->stream) return std::nullopt;
    // Between timing updates the server may have no reading to give: the last one stands.
    pa_usec_t usec = 0;
    // Microseconds to frames: 500000 becomes 24000. If the call fails, lastPlayed keeps its value,
    // which is empty until the first reading after a start.
    if (pa_stream_get_time(d->stream.get(), &usec) == 0) d->lastPlayed = static_cast<int64_t>(usec) * kSampleRateHz / 1'000'000;
    return d->lastPlayed;
}

}  // namespace norvale::platform
