/*
 * Records a PulseAudio source, in practice the monitor of a sink, and hands its sound on as copied
 * chunks stamped with the host time they were heard. Starting blocks the caller until the stream
 * is ready; from then on the loop thread does the work, reading sound, reporting a failure once
 * and, if asked, telling whether the monitored sink is playing. That last answer takes two chained
 * lookups, from stream to source to sink, repeated when the stream moves or the sink changes.
 * Stopping marks the state and clears the callbacks under the loop lock before the loop itself
 * goes.
 */
#include "platform/sound/PulseSystemAudio.h"

#include "platform/core/HostClock.h"
#include "platform/core/Logger.h"
#include "platform/sound/PulseChunkTiming.h"
#include "platform/sound/PulseRecordLatency.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <cstring>
#include <optional>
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
    uint32_t sinkIndex = PA_INVALID_INDEX;     // loop thread: the sink the source monitors
    // Empty until the first answer, so that even a first "not playing" is told.
    std::optional<bool> playing;               // loop thread: as last told
};

PulseSystemAudio::PulseSystemAudio(Handlers handlers, std::string sourceName)
    : m_handlers(std::move(handlers)), m_sourceName(std::move(sourceName)), d(std::make_unique<Private>()) {}

PulseSystemAudio::~PulseSystemAudio() { stop(); }

// The userdata is the object itself, so it has to stay at its address until stop() has cleared the
// callbacks.
void PulseSystemAudio::onStreamState(pa_stream*, void* userdata) {
    static_cast<PulseSystemAudio*>(userdata)->streamStateChanged();
}
void PulseSystemAudio::onRead(pa_stream*, size_t, void* userdata) {
    static_cast<PulseSystemAudio*>(userdata)->readAvailable();
}

// To be called before start(), which sets up the sink lookups only if a handler is present; the
// loop thread reads it without a lock of its own.
void PulseSystemAudio::setPlayingHandler(std::function<void(bool)> handler) { m_playing = std::move(handler); }

Expected<void, PulseError> PulseSystemAudio::start() {
    // A stream that has failed still counts as present, so starting again takes a stop() first.
    if (d->stream) return {};
    auto loop = PulseLoop::connect(kBundleIdentifier);
    if (!loop) return unexpected(loop.error());
    d->loop = std::move(*loop);
    // Needs no lock: the new loop has no callback of ours yet.
    d->started = d->reportedStop = d->stopping = false;
    d->timing.reset();
    d->latency.reset();
    d->sinkIndex = PA_INVALID_INDEX;
    d->playing.reset();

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
    // With PA_STREAM_ADJUST_LATENCY the server also tunes the source's latency to this size. At 48
    // kHz and two float channels it would be 480 frames of 8 bytes, 3,840 bytes.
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
            // The callbacks go before our reference does, so that nothing more from this stream
            // reaches the object after the failed start.
            pa_stream_set_state_callback(d->stream.get(), nullptr, nullptr);
            pa_stream_set_read_callback(d->stream.get(), nullptr, nullptr);
            d->stream.reset();
            return unexpected(PulseError{PulseError::Code::streamFailed, text});
        }
        // Gives up the lock while it sleeps, so the loop thread can run the callbacks. Sound may
        // therefore reach the audio handler before start() returns.
        d->loop->wait();
    }
    // Set with the lock held, so the next state change is taken as news for the handler and no
    // longer as a signal to this wait.
    d->started = true;
    if (m_playing) {
        // A monitor follows the default sink when that changes; the sink's state changes as its
        // streams come, go, pause and resume.
        pa_stream_set_moved_callback(
            d->stream.get(), [](pa_stream*, void* userdata) { static_cast<PulseSystemAudio*>(userdata)->lookUpSink(); }, this);
        pa_context_set_subscribe_callback(
            d->loop->context(),
            [](pa_context*, pa_subscription_event_type_t event, uint32_t index, void* userdata) {
                auto* self = static_cast<PulseSystemAudio*>(userdata);
                // The sink facility is zero, so it can only be recognised by comparing the masked
                // value. Until a lookup has found our sink the index is PA_INVALID_INDEX, and
                // events about other sinks are passed over.
                const bool ours = (event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK &&
                                  index == self->d->sinkIndex;
                if (!ours) return;
                if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) return self->setPlaying(false);
                self->lookUpSinkState();
            },
            this);
        // Asked for before the first lookup, so that a change just after that lookup still brings
        // an event. Dropping the reference does not cancel the request.
        if (pa_operation* o = pa_context_subscribe(d->loop->context(), PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr))
            pa_operation_unref(o);
        lookUpSink();
    }
    return {};
}

// Runs under the loop lock, from start() or from the moved callback. The answer comes later on the
// loop thread, and asking again is harmless because setPlaying() drops repeats.
void PulseSystemAudio::lookUpSink() {
    if (!d->stream || d->stopping) return;
    const uint32_t source = pa_stream_get_device_index(d->stream.get());
    pa_operation* o = pa_context_get_source_info_by_index(
        d->loop->context(), source,
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            auto* self = static_cast<PulseSystemAudio*>(userdata);
            // A lookup by index calls back with the source at eol 0 and once more with eol above
            // 0, which adds nothing. The stopping check is needed because clearing the stream's
            // callbacks does not withdraw lookups already under way.
            if (self->d->stopping || eol > 0) return;
            if (eol < 0 || !info || info->monitor_of_sink == PA_INVALID_INDEX) {
                // Forgetting the sink keeps later events about it from starting a state lookup.
                self->d->sinkIndex = PA_INVALID_INDEX;
                return self->setPlaying(false);
            }
            // Stored first, since lookUpSinkState() reads it both to ask and to check the answer.
            self->d->sinkIndex = info->monitor_of_sink;
            self->lookUpSinkState();
        },
        this);
    if (o) pa_operation_unref(o);
}

// Only a running sink counts as playing. One whose streams are all paused is idle, so it reads as
// not playing even though the streams still exist.
void PulseSystemAudio::lookUpSinkState() {
    if (!d->stream || d->stopping || d->sinkIndex == PA_INVALID_INDEX) return;
    pa_operation* o = pa_context_get_sink_info_by_index(
        d->loop->context(), d->sinkIndex,
        [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
            auto* self = static_cast<PulseSystemAudio*>(userdata);
            if (self->d->stopping || eol > 0) return;
            if (eol < 0 || !info) return self->setPlaying(false);
            // An answer about a sink the stream has since moved away from says nothing.
            if (info->index == self->d->sinkIndex) self->setPlaying(info->state == PA_SINK_RUNNING);
        },
        this);
    if (o) pa_operation_unref(o);
}

void PulseSystemAudio::setPlaying(bool playing) {
    // An empty optional equals neither value. Answers of false, false, true therefore make two
    // calls: false, then true.
    if (d->playing == playing) return;
    d->playing = playing;
    if (m_playing) m_playing(playing);
}

void PulseSystemAudio::stop() {
    if (!d->loop) return;
    {
        PulseLoop::Lock lock(*d->loop);
        // Lookups still under way see this flag and leave without calling a handler.
        d->stopping = true;
        pa_context_set_subscribe_callback(d->loop->context(), nullptr, nullptr);
        if (d->stream) {
            // Cleared before the disconnect, so that the end we cause ourselves is not reported as
            // a failure.
            pa_stream_set_state_callback(d->stream.get(), nullptr, nullptr);
            pa_stream_set_read_callback(d->stream.get(), nullptr, nullptr);
            pa_stream_set_moved_callback(d->stream.get(), nullptr, nullptr);
            pa_stream_disconnect(d->stream.get());
            d->stream.reset();
        }
    }
    // Outside the block above, because the lock refers to the loop and the loop thread needs it to
    // finish.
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
    // Set before the handler is called; later bad states of the same stream are then ignored.
    d->reportedStop = true;
    // A dead context means the server is gone, while a good one means only this stream was lost.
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
    // The size is asked for again on each round because one peek gives only the first waiting
    // fragment. The value of -1 is how the library reports an error.
    while ((readable = pa_stream_readable_size(s)) > 0 && readable != static_cast<size_t>(-1)) {
        const int64_t nowNs = hostTimeNs();
        // Zero bytes means nothing is buffered, and there is then nothing to drop. A hole is
        // different: null data with a length above zero, which has to be dropped like sound.
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
        d->latency.refresh(s, nowNs);
        const int64_t frames = static_cast<int64_t>(bytes / kBytesPerFrame);
        // The 0 says that no sound is kept back here between reads. The readable size still
        // includes the fragment just peeked, since it has not been dropped yet.
        const int64_t heardNs =
            d->timing.heardAt(nowNs, PulseRecordLatency::latencyNs(s), 0, static_cast<int64_t>(readable / kBytesPerFrame));
        // Called for holes too, before the branch, so that the sound after a hole is not stamped
        // too early.
        const int64_t at = d->timing.next(heardNs, frames);
        if (data && frames > 0) {
            // The peeked memory belongs to the library and is valid only until the drop, so the
            // sound is copied out first. The drop then comes before the handler, which can take
            // its time without holding that memory. For 480 stereo frames this copies 960 floats.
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
