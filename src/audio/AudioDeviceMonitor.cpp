/*
 * Relays device changes from the system's thread to the control queue, and polls a server that
 * can't be reached. Hops and timers hold the listener weakly, so destroying the monitor turns
 * those still in flight into no-ops. Stopping keeps the listener, so a hop queued before it can
 * still call the listener afterwards.
 */
#include "audio/AudioDeviceMonitor.h"

#include "platform/core/Logger.h"

namespace norvale {

AudioDeviceMonitor::AudioDeviceMonitor(platform::SerialQueue& queue, std::shared_ptr<AudioDeviceSystem> system,
                                       std::function<void()> listener)
    : m_queue(queue), m_system(std::move(system)), m_listener(std::make_shared<std::function<void()>>(std::move(listener))) {}

AudioDeviceMonitor::~AudioDeviceMonitor() { stop(); }

void AudioDeviceMonitor::startListening() {
    if (m_isListening) return;
    // Stays set even when registering fails below, because awaitServer() works only while
    // listening and registers again once the server answers.
    m_isListening = true;
    std::weak_ptr<std::function<void()>> weak = m_listener;
    // The callback can outlive this monitor, so it captures the queue, which lives longer, and not
    // `this`.
    platform::SerialQueue* queue = &m_queue;
    auto ok = m_system->setListener([weak, queue] {
        // The system's thread: only hop. A listener gone by then does nothing.
        if (weak.expired()) return;
        queue->async([weak] {
            if (auto listener = weak.lock(); listener && *listener) (*listener)();
        });
    });
    if (!ok) platform::logError(lcAudio(), QStringLiteral("Couldn’t listen for audio device changes: %1").arg(ok.error()));
}

void AudioDeviceMonitor::watch(std::optional<uint32_t> objectID) {
    if (objectID == m_watchedDevice) return;
    m_watchedDevice = objectID;
}

void AudioDeviceMonitor::awaitServer() {
    // A valid handle means a check is already pending, so repeated calls never stack timers.
    if (!m_isListening || m_serverCheck.isValid() || !m_system->unreachableReason()) return;
    std::weak_ptr<std::function<void()>> weak = m_listener;
    m_serverCheck = m_queue.after(kServerCheckIntervalNs, [this, weak] {
        // On the queue; `weak` tells whether this monitor still exists.
        if (weak.expired()) return;
        // Cleared first: a handle still valid would make the awaitServer() call below return at
        // once and end the polling.
        m_serverCheck = {};
        if (!m_isListening) return;
        if (m_system->unreachableReason()) {
            awaitServer();
            return;
        }
        // Listening again needs a connection, which the server's return allows now.
        (void)m_system->setListener(nullptr);
        // startListening() returns early while this is set.
        m_isListening = false;
        startListening();
        // Changes during the outage brought no notification, so the listener is called by hand.
        if (auto listener = weak.lock(); listener && *listener) (*listener)();
    });
}

void AudioDeviceMonitor::stop() {
    // Cancelled before the early return, so a pending check ends in either state.
    m_serverCheck.cancel();
    m_serverCheck = {};
    m_watchedDevice.reset();
    if (!m_isListening) return;
    m_isListening = false;
    (void)m_system->setListener(nullptr);
}

}  // namespace norvale
