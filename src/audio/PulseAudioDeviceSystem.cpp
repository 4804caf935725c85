/*
 * Answers questions about audio inputs from snapshots of the sound server's sources. Each query
 * takes a fresh snapshot through one shared monitor connection, which is opened on first need and
 * replaced when it fails. The mutex guards that connection and the stored listener, and the
 * listener is installed again on each connection a snapshot opens. Lookups then work on their own
 * snapshot, outside the lock.
 */
#include "audio/PulseAudioDeviceSystem.h"

#include "platform/core/Logger.h"
#include "platform/sound/PulseSourceMonitor.h"

namespace norvale {

using platform::PulseSourceInfo;
using platform::PulseSourceMonitor;
using platform::PulseSourceSnapshot;

std::shared_ptr<PulseAudioDeviceSystem> PulseAudioDeviceSystem::shared() {
    // Created on the first call, and initialised once even when several threads call together.
    static const std::shared_ptr<PulseAudioDeviceSystem> system = std::make_shared<PulseAudioDeviceSystem>();
    return system;
}

PulseAudioDeviceSystem::PulseAudioDeviceSystem() = default;
PulseAudioDeviceSystem::~PulseAudioDeviceSystem() = default;

std::optional<AudioInputDevice> PulseAudioDeviceSystem::makeDevice(const PulseSourceInfo& source, const std::string& defaultName) {
    // Monitor sources carry what an output plays, so they are not offered as inputs; a source
    // without a name would have no usable id.
    if (source.isMonitor || source.name.empty()) return std::nullopt;
    AudioInputDevice device;
    device.id = QString::fromStdString(source.name);
    device.name = source.description.empty() ? QStringLiteral("Microphone") : QString::fromStdString(source.description);
    device.transport = AudioInputDevice::transportOf(source.bus, source.formFactor, source.isHardware);
    // An empty default name means no default is known, and then no device is marked.
    device.isSystemDefault = !defaultName.empty() && source.name == defaultName;
    return device;
}

platform::Expected<PulseSourceSnapshot, QString> PulseAudioDeviceSystem::snapshot() {
    // Held through connecting and reading, so concurrent queries wait for one another and never
    // replace the monitor under each other.
    std::lock_guard lock(m_mutex);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m_monitor) {
            auto monitor = PulseSourceMonitor::connect();
            if (!monitor) return platform::unexpected(QString::fromStdString(monitor.error().description));
            m_monitor = std::move(*monitor);
            if (m_listener) {
                // The callback holds its own copy of the listener, so it needs neither the mutex
                // nor this object when it runs. A failure here is only logged, because the
                // snapshot can still be taken without change notices.
                if (auto ok = m_monitor->setListener([listener = m_listener](PulseSourceMonitor::Change, uint32_t) { listener(); }); !ok)
                    platform::logError(lcAudio(), QStringLiteral("Couldn’t listen for audio device changes: %1")
                                                    .arg(QString::fromStdString(ok.error().description)));
            }
        }
        auto snapshot = m_monitor->snapshot();
        // Success on either attempt returns at once and keeps the connection for the next query.
        if (snapshot) return std::move(*snapshot);
        // The server went away (or restarted): one new connection, then give up.
        m_monitor.reset();
        if (attempt == 1) return platform::unexpected(QString::fromStdString(snapshot.error().description));
    }
    // Both attempts return from inside the loop; this line only satisfies the function's return
    // type.
    return platform::unexpected(QStringLiteral("unreachable"));
}

std::vector<AudioInputDevice> PulseAudioDeviceSystem::all() {
    auto snapshot = this->snapshot();
    if (!snapshot) {
        platform::logError(lcAudio(), QStringLiteral("Couldn’t list audio devices: %1").arg(snapshot.error()));
        // Callers get the same empty list for an unreachable server as for one without inputs;
        // unreachableReason() tells the two apart.
        return {};
    }
    std::vector<AudioInputDevice> devices;
    for (const PulseSourceInfo& source : snapshot->sources)
        if (auto device = makeDevice(source, snapshot->defaultSourceName)) devices.push_back(*device);
    return devices;
}

// The uid is the source's name, as set in makeDevice(). The index is taken from the same snapshot,
// so it belongs to the source as the server listed it at this moment.
std::optional<AudioDeviceCandidate> PulseAudioDeviceSystem::device(const QString& uid) {
    auto snapshot = this->snapshot();
    if (!snapshot) return std::nullopt;
    const std::string name = uid.toStdString();
    for (const PulseSourceInfo& source : snapshot->sources) {
        if (source.name != name) continue;
        // A matching name is not enough: makeDevice() refuses monitor sources, and the search then
        // ends with none.
        if (auto device = makeDevice(source, snapshot->defaultSourceName)) return AudioDeviceCandidate{*device, source.index};
    }
    return std::nullopt;
}

std::optional<AudioDeviceCandidate> PulseAudioDeviceSystem::defaultInput() {
    auto snapshot = this->snapshot();
    // An unreachable server and a server that names no default both give none.
    if (!snapshot || snapshot->defaultSourceName.empty()) return std::nullopt;
    for (const PulseSourceInfo& source : snapshot->sources) {
        if (source.name != snapshot->defaultSourceName) continue;
        if (auto device = makeDevice(source, snapshot->defaultSourceName)) return AudioDeviceCandidate{*device, source.index};
    }
    return std::nullopt;
}

// Returns the server's own description of the source, where device() gives the converted form;
// monitor sources are excluded here too.
std::optional<PulseSourceInfo> PulseAudioDeviceSystem::source(const QString& uid) {
    auto snapshot = this->snapshot();
    if (!snapshot) return std::nullopt;
    const std::string name = uid.toStdString();
    for (const PulseSourceInfo& source : snapshot->sources)
        if (source.name == name && !source.isMonitor) return source;
    return std::nullopt;
}

std::optional<QString> PulseAudioDeviceSystem::unreachableReason() {
    // Takes a real snapshot, so asking may open a connection, and the answer holds only for this
    // moment.
    auto snapshot = this->snapshot();
    if (snapshot) return std::nullopt;
    return snapshot.error();
}

platform::Expected<void, QString> PulseAudioDeviceSystem::setListener(Listener listener) {
    std::lock_guard lock(m_mutex);
    // Stored before connecting, so if the connection fails the listener is kept and the next
    // successful snapshot() installs it.
    m_listener = std::move(listener);
    if (!m_monitor) {
        auto monitor = PulseSourceMonitor::connect();
        if (!monitor) return platform::unexpected(QString::fromStdString(monitor.error().description));
        m_monitor = std::move(*monitor);
    }
    PulseSourceMonitor::Listener forward;
    // An empty listener leaves the forwarder empty as well, instead of wrapping it in a callback
    // that would call nothing.
    if (m_listener) forward = [listener = m_listener](PulseSourceMonitor::Change, uint32_t) { listener(); };
    if (auto ok = m_monitor->setListener(std::move(forward)); !ok)
        return platform::unexpected(QString::fromStdString(ok.error().description));
    return {};
}

}  // namespace norvale
