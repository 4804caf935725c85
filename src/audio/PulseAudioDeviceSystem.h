#pragma once
// The sound server's sources as microphones, on one connection shared by the process (made at
// first use, made again after the server went away). Lookups wait for the server; never call
// them on the GUI thread or a Pulse loop thread.

#include "audio/AudioDeviceSystem.h"

#include <memory>
#include <mutex>
#include <optional>

namespace norvale {

namespace platform { class PulseSourceMonitor; struct PulseSourceInfo; struct PulseSourceSnapshot; }

class PulseAudioDeviceSystem final : public AudioDeviceSystem {
public:
    static std::shared_ptr<PulseAudioDeviceSystem> shared();
    PulseAudioDeviceSystem();
    ~PulseAudioDeviceSystem() override;

    std::vector<AudioInputDevice> all() override;
    std::optional<AudioDeviceCandidate> device(const QString& uid) override;
    std::optional<AudioDeviceCandidate> defaultInput() override;
    std::optional<QString> unreachableReason() override;
    platform::Expected<void, QString> setListener(Listener listener) override;

    // The source behind a microphone, with its sample format; none when gone.
    std::optional<platform::PulseSourceInfo> source(const QString& uid);

    // A microphone from one source, or none for a monitor.
    static std::optional<AudioInputDevice> makeDevice(const platform::PulseSourceInfo& source, const std::string& defaultName);

private:
    platform::Expected<platform::PulseSourceSnapshot, QString> snapshot();

    std::mutex m_mutex;
    std::unique_ptr<platform::PulseSourceMonitor> m_monitor;   // guarded by m_mutex
    Listener m_listener;                                       // guarded by m_mutex
};

}  // namespace norvale
