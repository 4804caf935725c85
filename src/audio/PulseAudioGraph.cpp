/*
 * Records one microphone through a sound server stream. `make` looks the source up and builds a
 * producer for its rate; the constructor wires a stream whose handler describes each delivery and
 * passes it to that producer. The request's route decides both the delivery size and which
 * producer method gets the audio. `stop` is final: a later `start` fails, so a new capture needs a
 * new graph. `make`, and a `start` that fails, wait for the server in a source lookup, so keep
 * both off the GUI thread and the Pulse loop threads.
 */
#include "audio/PulseAudioGraph.h"

#include "audio/PulseAudioDeviceSystem.h"
#include "platform/core/Logger.h"
#include "platform/sound/PulseRecordStream.h"
#include "platform/sound/PulseSourceMonitor.h"

namespace norvale {

int64_t PulseAudioGraph::fragmentFrames(InputRoute route, double sampleRate) {
    // About 10 ms for the sink node, 100 ms (truncated to whole frames) for the tap.
    const auto frames = static_cast<int64_t>(route == InputRoute::tap ? sampleRate / 10 : sampleRate / 100);
    // At least one frame, since a rate below 100 Hz would truncate to none on the sink route: 50 /
    // 100 gives 0, raised to 1.
    return std::max<int64_t>(frames, 1);
}

platform::Expected<std::unique_ptr<AudioGraph>, AudioCaptureError> PulseAudioGraph::make(
    const AudioGraphRequest& request, std::shared_ptr<PulseAudioDeviceSystem> devices) {
    const AudioInputDevice& device = request.candidate.device;
    auto source = devices->source(device.id);
    if (!source) return platform::unexpected(AudioCaptureError::couldNotStart(QStringLiteral("Couldn’t select %1.").arg(device.name)));
    if (source->sampleRateHz <= 0 || source->channels <= 0)
        return platform::unexpected(AudioCaptureError{AudioCaptureError::Code::noMicrophone, 0, {}});
    // The producer is fixed to the rate read here; `start` compares the source against it later.
    auto producer = std::make_unique<InputProducer>(*request.meterChannel, static_cast<double>(source->sampleRateHz));
    return std::unique_ptr<AudioGraph>(new PulseAudioGraph(request, std::move(producer), std::move(devices), source->channels, source->latencyNs));
}

PulseAudioGraph::PulseAudioGraph(const AudioGraphRequest& request, std::unique_ptr<InputProducer> p,
                                 std::shared_ptr<PulseAudioDeviceSystem> devices, int channels, int64_t sourceLatencyNs)
    : AudioGraph(request, std::move(p)), m_devices(std::move(devices)), m_channels(channels), m_sourceLatencyNs(sourceLatencyNs) {
    // `p` has already been moved into the base, so the producer is fetched from there. The handler
    // may keep this raw pointer because `m_stream`, a member of this class, is destroyed before
    // the base.
    InputProducer* producer = &this->producer();
    const int channelCount = channels;
    const InputRoute route = request.route;
    platform::PulseRecordStream::Handlers handlers;
    // One buffer covers all channels, with its size in bytes: 480 stereo frames are 480 * 2 * 4 =
    // 3840. Buffer and span live on this call's stack and end when it returns.
    handlers.audio = [producer, channelCount, route](const float* samples, int64_t frames, int64_t hostTimeNs) {
        // The stream's thread: no copy, no allocation, no lock.
        const InputChannelBuffer buffer{samples, static_cast<uint32_t>(frames * channelCount * 4), channelCount};
        const InputTimestamp time{static_cast<uint64_t>(hostTimeNs), true};
        if (route == InputRoute::tap) {
            producer->handleTapBuffer(InputTapBuffer{InputSampleFormat::float32, frames, std::span(&buffer, 1)}, time);
        } else {
            producer->handleSinkBlock(time, frames, std::span(&buffer, 1));
        }
    };
    handlers.configurationChanged = request.onConfigurationChange;
    const double rate = producer->sampleRate();
    m_stream = std::make_unique<platform::PulseRecordStream>(device().id.toStdString(),
                                                             platform::PulseRecordStream::Format{static_cast<int>(rate), channels, sourceLatencyNs},
                                                             fragmentFrames(route, rate), std::move(handlers));
}

PulseAudioGraph::~PulseAudioGraph() { stop(); }

platform::Expected<void, AudioCaptureError> PulseAudioGraph::start() {
    if (m_isStopped) return platform::unexpected(AudioCaptureError::couldNotStart(QStringLiteral("The graph was stopped")));
    auto ok = m_stream->start();
    const double expected = producer().sampleRate();
    // A failed start is told apart by a second lookup: built for 48000 Hz and now at 44100 Hz, it
    // reports inputFormatChanged. A source that is gone, has no rate or kept its rate gives
    // couldNotStart with the stream's own error.
    if (!ok) {
        // A source that changed its rate since the format was read is worth another try.
        if (auto source = m_devices->source(device().id); source && source->sampleRateHz > 0 && source->sampleRateHz != expected) {
            platform::logInfo(lcAudio(), QStringLiteral("Input changed from %1 Hz to %2 Hz while the graph was built")
                                           .arg(expected, 0, 'f', 6)
                                           .arg(static_cast<double>(source->sampleRateHz), 0, 'f', 6));
            return platform::unexpected(AudioCaptureError{AudioCaptureError::Code::inputFormatChanged, 0, {}});
        }
        return platform::unexpected(AudioCaptureError::couldNotStart(QString::fromStdString(ok.error().description)));
    }
    platform::logInfo(lcAudio(), QStringLiteral("Microphone started: %1, %2 Hz, %3")
                                   .arg(device().name)
                                   .arg(expected, 0, 'f', 6)
                                   .arg(toText(route())));
    return {};
}

// Repeated calls do nothing, so the destructor can call this after the owner did. `m_isStopped`
// has no lock: calls to `start`, `stop` and `isRunning` must not overlap.
void PulseAudioGraph::stop() {
    if (m_isStopped) return;
    m_isStopped = true;
    m_stream->stop();
}

bool PulseAudioGraph::isRunning() const { return !m_isStopped && m_stream->isRunning(); }

}  // namespace norvale
