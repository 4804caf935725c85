#pragma once
// One record stream on one input device for one generation of the microphone path. AudioCapture
// builds a graph whenever it (re)starts the microphone and stops and drops it when the device
// changes, the format changes or the sound stalls; a stopped graph is never started again. The
// producer receives the sound on the stream's thread. Built, started and stopped on the
// microphone's control queue.

#include "audio/AudioCaptureError.h"
#include "audio/AudioInputDevice.h"
#include "audio/InputProducer.h"
#include "platform/core/Expected.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace norvale {

class MeterChannel;

// How the input reaches the producer: small deliveries (about 10 ms) or large ones (about
// 100 ms), the fallback when small ones never come.
enum class InputRoute { sinkNode, tap };
QString toText(InputRoute route);

struct AudioGraphRequest {
    AudioDeviceCandidate candidate;
    InputRoute route = InputRoute::sinkNode;
    int generation = 0;
    MeterChannel* meterChannel = nullptr;           // the raw channel; outlives the graph
    std::function<void()> onConfigurationChange;    // any thread; only hops
};

class AudioGraph {
public:
    AudioGraph(const AudioGraphRequest& request, std::unique_ptr<InputProducer> producer)
        : m_device(request.candidate.device),
          m_deviceObjectID(request.candidate.objectID),
          m_generation(request.generation),
          m_route(request.route),
          m_producer(std::move(producer)) {}
    virtual ~AudioGraph() = default;
    AudioGraph(const AudioGraph&) = delete;
    AudioGraph& operator=(const AudioGraph&) = delete;

    virtual platform::Expected<void, AudioCaptureError> start() = 0;
    // For good; harmless twice or on a graph that never started.
    virtual void stop() = 0;
    // Started, not stopped, and delivering (not failed or suspended).
    virtual bool isRunning() const = 0;
    // The longest a working device may stay silent between deliveries (0: a few ms).
    virtual int64_t deliveryIntervalNs() const { return 0; }

    const AudioInputDevice& device() const { return m_device; }
    uint32_t deviceObjectID() const { return m_deviceObjectID; }
    int generation() const { return m_generation; }
    InputRoute route() const { return m_route; }
    InputProducer& producer() const { return *m_producer; }

private:
    const AudioInputDevice m_device;
    const uint32_t m_deviceObjectID;
    const int m_generation;
    const InputRoute m_route;
    const std::unique_ptr<InputProducer> m_producer;
};

using AudioGraphFactory =
    std::function<platform::Expected<std::unique_ptr<AudioGraph>, AudioCaptureError>(const AudioGraphRequest& request)>;

}  // namespace norvale
