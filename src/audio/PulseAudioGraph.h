#pragma once
// An AudioGraph on a PulseAudio record stream of its own: 32-bit float at the source's own rate
// and channel count, deliveries of about 10 ms on the sink-node route and 100 ms on the tap
// route, handed to the producer on the stream's thread without a copy.

#include "audio/AudioGraph.h"

#include <memory>

namespace norvale {

namespace platform { class PulseRecordStream; }
class PulseAudioDeviceSystem;

class PulseAudioGraph final : public AudioGraph {
public:
    // Reads the source's format and makes the stream; fails with noMicrophone for a source
    // without rate or channels, and couldNotStart when the source is gone.
    static platform::Expected<std::unique_ptr<AudioGraph>, AudioCaptureError> make(const AudioGraphRequest& request,
                                                                                  std::shared_ptr<PulseAudioDeviceSystem> devices);
    ~PulseAudioGraph() override;

    platform::Expected<void, AudioCaptureError> start() override;
    void stop() override;
    bool isRunning() const override;
    int64_t deliveryIntervalNs() const override { return m_sourceLatencyNs; }

    // Frames per delivery for a route at a rate.
    static int64_t fragmentFrames(InputRoute route, double sampleRate);

private:
    PulseAudioGraph(const AudioGraphRequest& request, std::unique_ptr<InputProducer> producer,
                    std::shared_ptr<PulseAudioDeviceSystem> devices, int channels, int64_t sourceLatencyNs);

    const std::shared_ptr<PulseAudioDeviceSystem> m_devices;
    const int m_channels;
    const int64_t m_sourceLatencyNs;
    std::unique_ptr<platform::PulseRecordStream> m_stream;
    bool m_isStopped = false;
};

}  // namespace norvale
