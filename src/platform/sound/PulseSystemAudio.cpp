#include "platform/sound/PulseSystemAudio.h"

#include "platform/core/HostClock.h"
#include "platform/core/Logger.h"
#include "platform/sound/PulseChunkTiming.h"
#include "platform/sound/PulseRecordLatency.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <cstring>
#include <vector>

namespace norvale::platform {

namespace {

constexpr int kBytesPerFrame = static_cast<int>(sizeof(float)) * PulseSystemAudio::kChannelCount;
constexpr int kFragmentMs = 10;   // how much sound each read brings at most

struct StreamUnref {
    void operator()(pa_stream* s) const { pa_stream_unref(s); }
};
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;

}  // namespace

struct PulseSystemAudio::Private {
    std::unique_ptr<PulseLoop> loop;
    StreamPtr stream;             // touched under the loop lock
    bool started = false;         // loop thread: the stream reached READY
    bool reportedStop = false;    // loop thread
    bool stopping = false;        // set under the loop lock before the stream is torn down
    PulseChunkTiming timing{kSampleRateHz};   // loop thread
    PulseRecordLatency latency;                // loop thread
};

PulseSystemAudio::PulseSystemAudio(Handlers handlers, std::string sourceName)
    : m_handlers(std::move(handlers)), m_sourceName(std::move(sourceName)), d(std::make_unique<Private>()) {}

PulseSystemAudio::~PulseSystemAudio() { stop(); }

void PulseSystemAudio::onStreamState(pa_stream*, void* userdata) {
    static_cast<PulseSystemAudio*>(userdata)->streamStateChanged();
}
void PulseSystemAudio::onRead(pa_stream*, size_t, void* userdata) {
    static_cast<PulseSystemAudio*>(userdata)->readAvailable();
}

Expected<void, PulseError> PulseSystemAudio::start() {
    if (d->stream) return {};
    auto loop = PulseLoop::connect(kBundleIdentifier);
    if (!loop) return unexpected(loop.error());
    d->loop = std::move(*loop);
    d->started = d->reportedStop = d->stopping = false;
    d->timing.reset();
    d->latency.reset();

    PulseLoop::Lock lock(*d->loop);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSampleRateHz, kChannelCount};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    d->stream.reset(pa_stream_new(d->loop->context(), "System audio", &spec, &map));
    if (!d->stream) return unexpected(PulseError{PulseError::Code::streamFailed, d->loop->lastError()});
    pa_stream_set_state_callback(d->stream.get(), &PulseSystemAudio::onStreamState, this);
    pa_stream_set_read_callback(d->stream.get(), &PulseSystemAudio::onRead, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(kSampleRateHz * kFragmentMs / 1000 * kBytesPerFrame);
    // Interpolated timing: the latency the server last reported, carried on between its answers.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_record(d->stream.get(), m_sourceName.c_str(), &attr, flags) < 0) {
        const std::string text = d->loop->lastError();
        d->stream.reset();
        return unexpected(PulseError{PulseError::Code::streamFailed, text});
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(d->stream.get());
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) {
            const std::string text = d->loop->lastError();
            pa_stream_set_state_callback(d->stream.get(), nullptr, nullptr);
            pa_stream_set_read_callback(d->stream.get(), nullptr, nullptr);
            d->stream.reset();
            return unexpected(PulseError{PulseError::Code::streamFailed, text});
        }
        d->loop->wait();
    }
    d->started = true;
    return {};
}

void PulseSystemAudio::stop() {
    if (!d->loop) return;
    {
        PulseLoop::Lock lock(*d->loop);
        d->stopping = true;
        if (d->stream) {
            pa_stream_set_state_callback(d->stream.get(), nullptr, nullptr);
            pa_stream_set_read_callback(d->stream.get(), nullptr, nullptr);
            pa_stream_disconnect(d->stream.get());
            d->stream.reset();
        }
    }
    d->loop.reset();
}

void PulseSystemAudio::streamStateChanged() {
    pa_stream* s = d->stream.get();
    if (!s) return;
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (!d->started) {
        d->loop->signal();   // start() is waiting for READY or a failure
        return;
    }
    if (PA_STREAM_IS_GOOD(state) || d->stopping || d->reportedStop) return;
    d->reportedStop = true;
    const pa_context_state_t context = pa_context_get_state(d->loop->context());
    PulseError error{PA_CONTEXT_IS_GOOD(context) ? PulseError::Code::streamFailed : PulseError::Code::disconnected,
                     d->loop->lastError()};
    if (m_handlers.stopped) m_handlers.stopped(std::move(error));
}

void PulseSystemAudio::readAvailable() {
    pa_stream* s = d->stream.get();
    if (!s || d->stopping) return;
    const void* data = nullptr;
    size_t bytes = 0;
    size_t readable = 0;
    while ((readable = pa_stream_readable_size(s)) > 0 && readable != static_cast<size_t>(-1)) {
        const int64_t nowNs = hostTimeNs();
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
        d->latency.refresh(s, nowNs);
        const int64_t frames = static_cast<int64_t>(bytes / kBytesPerFrame);
        const int64_t heardNs =
            d->timing.heardAt(nowNs, PulseRecordLatency::latencyNs(s), 0, static_cast<int64_t>(readable / kBytesPerFrame));
        const int64_t at = d->timing.next(heardNs, frames);
        if (data && frames > 0) {
            std::vector<float> samples(static_cast<size_t>(frames) * kChannelCount);
            std::memcpy(samples.data(), data, samples.size() * sizeof(float));
            Chunk chunk{at, AudioBuffer::fromSamples(AudioFormat::float32(kSampleRateHz, kChannelCount), std::move(samples))};
            pa_stream_drop(s);
            if (m_handlers.audio) m_handlers.audio(std::move(chunk));
        } else {
            pa_stream_drop(s);   // a hole: its length still counts on the timeline
        }
    }
}

}  // namespace norvale::platform
