#include "platform/sound/PulseRecordStream.h"

#include "platform/core/HostClock.h"
#include "platform/core/Logger.h"
#include "platform/sound/PulseChunkTiming.h"
#include "platform/sound/PulseRecordLatency.h"

#include <pulse/context.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <vector>

namespace norvale::platform {

namespace {

struct StreamUnref {
    void operator()(pa_stream* s) const { pa_stream_unref(s); }
};
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;

}  // namespace

struct PulseRecordStream::Private {
    PulseRecordStream* owner = nullptr;
    std::unique_ptr<PulseLoop> loop;
    StreamPtr stream;            // under the loop lock
    bool started = false;        // loop thread: the stream reached READY
    bool stopping = false;       // set under the loop lock before the stream is torn down
    bool reportedFailure = false;  // loop thread
    PulseChunkTiming timing{48'000};   // loop thread
    PulseRecordLatency latency;         // loop thread
    int64_t bytesPerFrame = 0;
    int64_t channels = 1;
    int64_t pieceFrames = 1;          // the most one delivery hands on
    // Sound taken from the server but not yet due, copied out so that no server memory stays
    // in use between callbacks (a connection that ends waits for all of it to be given back).
    // Sized at start; loop thread.
    std::vector<float> held;
    int64_t heldCapacityFrames = 0;
    int64_t heldStart = 0;            // frames
    int64_t heldFrames = 0;
    pa_time_event* wakeUp = nullptr;  // loop thread (or under the loop lock): hands on held sound when it is due

    static void onState(pa_stream*, void* userdata) { static_cast<Private*>(userdata)->stateChanged(); }
    static void onSuspended(pa_stream*, void* userdata) { static_cast<Private*>(userdata)->suspendedChanged(); }
    static void onMoved(pa_stream*, void* userdata) { static_cast<Private*>(userdata)->notify(); }
    static void onRead(pa_stream*, size_t, void* userdata) { static_cast<Private*>(userdata)->read(); }
    static void onWakeUp(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        auto* self = static_cast<Private*>(userdata);
        if (self->stream && !self->stopping) self->handOn(hostTimeNs(), false);
    }

    void notify() {
        if (!stopping && owner->m_handlers.configurationChanged) owner->m_handlers.configurationChanged();
    }
    void stateChanged() {
        pa_stream* s = stream.get();
        if (!s) return;
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (!started) {
            loop->signal();   // start() is waiting for READY or a failure
            return;
        }
        if (PA_STREAM_IS_GOOD(state) || stopping || reportedFailure) return;
        reportedFailure = true;
        owner->m_running = false;
        notify();
    }
    void suspendedChanged() {
        pa_stream* s = stream.get();
        if (!s || !started) return;
        const bool suspended = pa_stream_is_suspended(s) > 0;
        owner->m_running = !suspended && pa_stream_get_state(s) == PA_STREAM_READY;
        notify();
    }
    // Takes what the server has, and hands it on in pieces of at most `pieceFrames`, each once
    // the host clock has passed its last frame: a source that sends its sound ahead (in bursts
    // counted past the present) has it held here until it is due, so no one receives sound
    // stamped later than the moment it is handed on.
    void read() {
        pa_stream* s = stream.get();
        if (!s || stopping) return;
        for (;;) {
            const size_t readable = pa_stream_readable_size(s);
            if (readable == 0 || readable == static_cast<size_t>(-1)) break;
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
            const int64_t nowNs = hostTimeNs();
            latency.refresh(s, nowNs);
            const int64_t frames = static_cast<int64_t>(bytes) / bytesPerFrame;
            timing.place(timing.heardAt(nowNs, PulseRecordLatency::latencyNs(s), heldFrames,
                                        static_cast<int64_t>(readable) / bytesPerFrame));
            if (!data) {
                // A hole (no data) still counts on the timeline but delivers nothing.
                handOn(nowNs, true);
                timing.count(frames);
            } else {
                if (heldStart + heldFrames + frames > heldCapacityFrames) {
                    // More sent ahead than the source's latency accounts for: what waits longest
                    // goes now to make room.
                    if (heldFrames + frames > heldCapacityFrames) handOn(nowNs, true);
                    std::copy_n(held.begin() + heldStart * channels, heldFrames * channels, held.begin());
                    heldStart = 0;
                }
                const auto* samples = static_cast<const float*>(data);
                const int64_t take = std::min(frames, heldCapacityFrames - heldFrames);
                std::copy_n(samples, take * channels, held.begin() + (heldStart + heldFrames) * channels);
                heldFrames += take;
                if (take < frames && owner->m_handlers.audio) {
                    // Larger than everything that may wait: not held at all.
                    handOn(nowNs, true);
                    owner->m_handlers.audio(samples + take * channels, frames - take, timing.after(0));
                    timing.count(frames - take);
                }
            }
            pa_stream_drop(s);
        }
        handOn(hostTimeNs(), false);
    }
    // Hands on the held sound that is due at `nowNs` (all of it with `everything`), then waits
    // for the next piece to be due.
    void handOn(int64_t nowNs, bool everything) {
        while (heldFrames > 0) {
            const int64_t n = std::min(pieceFrames, heldFrames);
            if (const int64_t due = timing.after(n); !everything && due > nowNs) {
                wakeUpIn(due - nowNs);
                return;
            }
            if (owner->m_handlers.audio) owner->m_handlers.audio(held.data() + heldStart * channels, n, timing.after(0));
            timing.count(n);
            heldStart += n;
            heldFrames -= n;
        }
        heldStart = 0;
    }
    void wakeUpIn(int64_t ns) {
        const pa_usec_t when = pa_rtclock_now() + static_cast<pa_usec_t>((ns + 999) / 1000);
        if (wakeUp) {
            pa_context_rttime_restart(loop->context(), wakeUp, when);
        } else {
            wakeUp = pa_context_rttime_new(loop->context(), when, &Private::onWakeUp, this);
        }
    }
    void tearDown() {
        if (wakeUp) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop->mainloop());
            api->time_free(wakeUp);
            wakeUp = nullptr;
        }
        heldStart = heldFrames = 0;
        if (!stream) return;
        pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
        pa_stream_set_read_callback(stream.get(), nullptr, nullptr);
        pa_stream_set_suspended_callback(stream.get(), nullptr, nullptr);
        pa_stream_set_moved_callback(stream.get(), nullptr, nullptr);
        pa_stream_disconnect(stream.get());
        stream.reset();
    }
};

PulseRecordStream::PulseRecordStream(std::string sourceName, Format format, int64_t fragmentFrames, Handlers handlers)
    : m_sourceName(std::move(sourceName)),
      m_format(format),
      m_fragmentFrames(fragmentFrames),
      m_handlers(std::move(handlers)),
      d(std::make_unique<Private>()) {
    d->owner = this;
}

PulseRecordStream::~PulseRecordStream() { stop(); }

Expected<void, PulseError> PulseRecordStream::start() {
    if (d->stream) return {};
    if (m_format.sampleRateHz <= 0 || m_format.channels <= 0 || m_format.channels > static_cast<int>(PA_CHANNELS_MAX))
        return unexpected(PulseError{PulseError::Code::streamFailed, "Invalid sample format"});
    auto loop = PulseLoop::connect(std::string(kBundleIdentifier) + ".microphone");
    if (!loop) return unexpected(loop.error());
    d->loop = std::move(*loop);
    d->started = d->stopping = d->reportedFailure = false;
    d->timing = PulseChunkTiming(m_format.sampleRateHz, m_format.sourceLatencyNs);
    d->latency.reset();
    d->bytesPerFrame = static_cast<int64_t>(sizeof(float)) * m_format.channels;
    d->channels = m_format.channels;
    d->pieceFrames = std::max<int64_t>(m_fragmentFrames, 1);
    // Room for what the source may send ahead (its latency) and a second more.
    d->heldCapacityFrames = std::max<int64_t>(
        static_cast<int64_t>((static_cast<double>(std::max<int64_t>(m_format.sourceLatencyNs, 0)) / kNsPerSecond + 1.0) * m_format.sampleRateHz),
        d->pieceFrames);
    d->held.assign(static_cast<size_t>(d->heldCapacityFrames * m_format.channels), 0.0f);
    d->heldStart = d->heldFrames = 0;

    PulseLoop::Lock lock(*d->loop);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(m_format.sampleRateHz),
                              static_cast<uint8_t>(m_format.channels)};
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    d->stream.reset(pa_stream_new(d->loop->context(), "Microphone", &spec, &map));
    if (!d->stream) return unexpected(PulseError{PulseError::Code::streamFailed, d->loop->lastError()});
    pa_stream_set_state_callback(d->stream.get(), &Private::onState, d.get());
    pa_stream_set_read_callback(d->stream.get(), &Private::onRead, d.get());
    pa_stream_set_suspended_callback(d->stream.get(), &Private::onSuspended, d.get());
    pa_stream_set_moved_callback(d->stream.get(), &Private::onMoved, d.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(m_fragmentFrames * d->bytesPerFrame);
    // Interpolated timing: the latency the server last reported, carried on between its answers.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_record(d->stream.get(), m_sourceName.c_str(), &attr, flags) < 0) {
        const std::string text = d->loop->lastError();
        d->tearDown();
        return unexpected(PulseError{PulseError::Code::streamFailed, text});
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(d->stream.get());
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) {
            const std::string text = d->loop->lastError();
            d->tearDown();
            return unexpected(PulseError{PulseError::Code::streamFailed, text});
        }
        d->loop->wait();
    }
    d->started = true;
    m_running = pa_stream_is_suspended(d->stream.get()) <= 0;
    return {};
}

void PulseRecordStream::stop() {
    m_running = false;
    if (!d->loop) return;
    {
        PulseLoop::Lock lock(*d->loop);
        d->stopping = true;
        d->tearDown();
    }
    d->loop.reset();
}

}  // namespace norvale::platform
