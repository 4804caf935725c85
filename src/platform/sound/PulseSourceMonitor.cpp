/*
 * Answers two questions about a PulseAudio server over one connection: which sources it has now,
 * and when they or the server's settings change. A snapshot issues two requests together and
 * sleeps on the loop until callbacks on the loop thread have filled a record on the caller's
 * stack. Change events go the other way, from the context's subscription callback through a filter
 * to the stored listener. The loop lock guards the connection, and a separate mutex guards the
 * listener.
 */
#include "platform/sound/PulseSourceMonitor.h"

#include "platform/core/Logger.h"

#include <algorithm>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

namespace norvale::platform {

namespace {

// Gives up our reference and no more: a request still running goes on and may call back, so its
// userdata has to stay alive until it ends or is cancelled.
struct OperationUnref {
    void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
using OperationPtr = std::unique_ptr<pa_operation, OperationUnref>;

std::string property(const pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? value : std::string();
}

struct ListRequest {
    PulseLoop* loop = nullptr;
    PulseSourceSnapshot snapshot;
    bool sourcesDone = false;
    bool serverDone = false;
};

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* request = static_cast<ListRequest*>(userdata);
    // The list arrives as one call per source with eol at 0, then a closing call that carries no
    // source: three sources make four calls.
    if (eol != 0 || !info) {
        request->sourcesDone = true;
        request->loop->signal();
        return;
    }
    PulseSourceInfo source;
    source.index = info->index;
    source.name = info->name ? info->name : "";
    source.description = info->description ? info->description : "";
    source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    source.isHardware = (info->flags & PA_SOURCE_HARDWARE) != 0;
    source.bus = property(info->proplist, PA_PROP_DEVICE_BUS);
    source.formFactor = property(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    source.sampleRateHz = static_cast<int>(info->sample_spec.rate);
    source.channels = info->sample_spec.channels;
    source.isSuspended = info->state == PA_SOURCE_SUSPENDED;
    // Pulse counts in microseconds: 20,000 configured against 5,000 measured gives 20,000,000 ns.
    source.latencyNs = static_cast<int64_t>(std::max(info->configured_latency, info->latency)) * 1000;
    request->snapshot.sources.push_back(std::move(source));
}

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* request = static_cast<ListRequest*>(userdata);
    if (info && info->default_source_name) request->snapshot.defaultSourceName = info->default_source_name;
    request->serverDone = true;
    request->loop->signal();
}

}  // namespace

struct PulseSourceMonitor::Private {
    std::unique_ptr<PulseLoop> loop;
    std::mutex listenerMutex;
    Listener listener;   // guarded by listenerMutex
    bool subscribed = false;   // under the loop lock

    static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
        auto* self = static_cast<Private*>(userdata);
        // One value packs the kind of object and what happened to it. NEW is zero, so each part is
        // masked out and compared rather than tested as a bit.
        const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        std::optional<Change> change;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_NEW) change = Change::sourceAdded;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE) change = Change::sourceRemoved;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) change = Change::serverChanged;
        if (!change) return;
        // Held during the call, so once setListener() has swapped the listener the earlier one is
        // no longer running. The listener must not call setListener() itself, as this mutex is not
        // recursive.
        std::lock_guard lock(self->listenerMutex);
        if (self->listener) self->listener(*change, index);
    }
    static void onSubscribed(pa_context*, int, void*) {}

    // Needs the loop lock held. Tells a lost connection from a request that failed on a working
    // one.
    PulseError failure() const {
        const bool connected = PA_CONTEXT_IS_GOOD(pa_context_get_state(loop->context()));
        return PulseError{connected ? PulseError::Code::streamFailed : PulseError::Code::disconnected, loop->lastError()};
    }
};

PulseSourceMonitor::PulseSourceMonitor(std::unique_ptr<Private> p) : d(std::move(p)) {}

PulseSourceMonitor::~PulseSourceMonitor() {
    {
        PulseLoop::Lock lock(*d->loop);
        pa_context_set_subscribe_callback(d->loop->context(), nullptr, nullptr);
    }
    // Done by hand, outside the lock: the loop thread needs that lock to finish, and the loop is
    // declared first in Private, so it would otherwise outlive the listener and its mutex.
    d->loop.reset();
}

Expected<std::unique_ptr<PulseSourceMonitor>, PulseError> PulseSourceMonitor::connect(int64_t timeoutNs) {
    auto loop = PulseLoop::connect(std::string(kBundleIdentifier) + ".devices", timeoutNs);
    if (!loop) return unexpected(loop.error());
    auto p = std::make_unique<Private>();
    // A monitor is built only once its loop is connected, which is why the other methods use the
    // loop without a null check.
    p->loop = std::move(*loop);
    return std::unique_ptr<PulseSourceMonitor>(new PulseSourceMonitor(std::move(p)));
}

bool PulseSourceMonitor::isConnected() {
    PulseLoop::Lock lock(*d->loop);
    return pa_context_get_state(d->loop->context()) == PA_CONTEXT_READY;
}

Expected<PulseSourceSnapshot, PulseError> PulseSourceMonitor::snapshot() {
    PulseLoop::Lock lock(*d->loop);
    pa_context* context = d->loop->context();
    if (pa_context_get_state(context) != PA_CONTEXT_READY) return unexpected(d->failure());
    ListRequest request;
    request.loop = d->loop.get();
    OperationPtr sources(pa_context_get_source_info_list(context, &onSourceInfo, &request));
    OperationPtr server(pa_context_get_server_info(context, &onServerInfo, &request));
    if (!sources || !server) {
        // An operation that was issued still refers to `request`: wait for it to end.
        while ((sources && pa_operation_get_state(sources.get()) == PA_OPERATION_RUNNING) ||
               (server && pa_operation_get_state(server.get()) == PA_OPERATION_RUNNING))
            d->loop->wait();
        return unexpected(d->failure());
    }
    // Each wait gives up the lock so that the callbacks can run. One answer may come well before
    // the other, so both operations are checked again after every wake-up.
    while (pa_operation_get_state(sources.get()) == PA_OPERATION_RUNNING ||
           pa_operation_get_state(server.get()) == PA_OPERATION_RUNNING) {
        if (pa_context_get_state(context) != PA_CONTEXT_READY) break;
        d->loop->wait();
    }
    if (!request.sourcesDone || !request.serverDone) {
        // Both callbacks write to `request`, which dies on return, so neither may still be
        // pending.
        pa_operation_cancel(sources.get());
        pa_operation_cancel(server.get());
        return unexpected(d->failure());
    }
    return std::move(request.snapshot);
}

Expected<void, PulseError> PulseSourceMonitor::setListener(Listener listener) {
    // Read before the move below, which leaves `listener` in an unspecified state.
    const bool wanted = static_cast<bool>(listener);
    {
        std::lock_guard lock(d->listenerMutex);
        d->listener = std::move(listener);
    }
    // Taken only after the mutex is released: an event holds the loop lock and then takes the
    // mutex, so nesting them the other way here could deadlock.
    PulseLoop::Lock lock(*d->loop);
    pa_context* context = d->loop->context();
    // A null listener leaves the server subscription in place and events are dropped on arrival; a
    // later listener reuses it.
    if (!wanted || d->subscribed) return {};
    if (pa_context_get_state(context) != PA_CONTEXT_READY) return unexpected(d->failure());
    pa_context_set_subscribe_callback(context, &Private::onEvent, d.get());
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    OperationPtr op(pa_context_subscribe(context, mask, &Private::onSubscribed, nullptr));
    if (!op) return unexpected(d->failure());
    // Set only once the request is issued, so a call that failed earlier can be repeated.
    d->subscribed = true;
    return {};
}

}  // namespace norvale::platform
