// CPU seconds per recorded second of the live microphone: a 44.1 kHz sine source on the sound
// server recorded for 20 s through the capture (resampling to 48 kHz mono, voice isolation on
// and then off), the processed path encoded to AAC by the track writer, next to
// `ffmpeg -f pulse` resampling to 48 kHz mono, removing noise (afftdn) and encoding AAC at
// 128 kbit/s in the same run. Needs a PulseAudio server (PULSE_SERVER); loads its own source.

#include "audio/AudioCapture.h"
#include "recording/TrackWriter.h"
#include "recording/WriterSettings.h"
#include "support/PeerEncoding.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <future>
#include <thread>

using namespace norvale;
using namespace norvale::platform;

namespace {

constexpr int kSeconds = 20;
// The loaded module, our capture and ffmpeg all refer to the source by this name, so they record
// the same signal.
const QString kSource = QStringLiteral("bench_mic");

// Returns what pactl prints, without the line end. For load-module that is the module's index,
// which unload-module needs later; errors go to the other stream, so a failure comes back as an
// empty string.
QString pactl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(10'000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Hands the processed path to the track writer on its queue.
class WriterSink final : public AudioRecordingSink {
public:
    WriterSink(std::shared_ptr<TrackWriter> writer, SerialQueue& queue) : m_writer(std::move(writer)), m_queue(queue) {}
    void appendAudio(const SampleBuffer& buffer, bool raw) override {
        if (raw) return;
        // The block holds its own reference to the writer and its own buffer object, so both last
        // until it runs, even if the sink has been released by then.
        m_queue.async([writer = m_writer, buffer] { writer->append(buffer, 0); });
    }
    void logNoise(const NoiseIndicator&, MediaTime) override {}

private:
    std::shared_ptr<TrackWriter> m_writer;
    // Only a reference: the queue has to outlive the sink. runOurs declares it before the writer
    // and the capture, so it is destroyed after them.
    SerialQueue& m_queue;
};

struct Figures {
    double cpu = 0;
    bool ok = false;
};

Figures runOurs(bool isolation, const std::string& path) {
    SerialQueue queue("org.norvale.Norvale.bench.microphone");
    std::shared_ptr<TrackWriter> writer;
    // Waits for the block, so the writer is either set or still null when the check below reads
    // it. A null writer returns default figures, with ok false.
    queue.sync([&] {
        auto made = TrackWriter::create(path, {{QStringLiteral("microphone"), MediaType::audio, WriterSettings::microphone(), true}}, queue);
        if (made) writer = *made;
    });
    if (!writer) return {};
    auto capture = AudioCapture::create();
    // RUSAGE_SELF covers all threads of the process, so the capture's and the writer's work counts
    // wherever it runs. Creating them happens before this reading and is left out.
    const double before = bench::cpuSeconds(RUSAGE_SELF);
    // Taken before the capture starts, so that the session's start time doesn't fall after the
    // first recorded sound.
    const int64_t start = hostTimeNs();
    if (!capture->start({kSource, isolation, 1.0, VoiceIsolationModel::highQualityVoice})) return {};
    // The session is started before the sink is attached, so no append can get onto the queue
    // ahead of it.
    queue.sync([&] { writer->startSession(MediaTime::fromNanoseconds(start)); });
    capture->setSink(std::make_shared<WriterSink>(writer, queue));
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    // Drained while the sink is still attached, so that anything delivered by this call can still
    // reach the writer; only then is the sink removed and the capture stopped.
    capture->drain();
    capture->setSink(nullptr);
    capture->stop();
    std::promise<bool> done;
    writer->finish(MediaTime::fromNanoseconds(hostTimeNs()), [](int) { return std::nullopt; },
                   [&](Expected<void, RecordingError> r) { done.set_value(r.hasValue()); });
    Figures figures;
    // Waits for the finish callback, which refers to the local promise, so this function must not
    // return earlier. The CPU reading follows it and thus includes completing the file.
    figures.ok = done.get_future().get();
    figures.cpu = bench::cpuSeconds(RUSAGE_SELF) - before;
    return figures;
}

Figures runPeer(const QString& path) {
    // RUSAGE_CHILDREN counts only children that have ended and been waited for. The difference
    // leaves out the earlier pactl call, and the second reading has to come after waitForFinished.
    const double before = bench::cpuSeconds(RUSAGE_CHILDREN);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "pulse", "-i", kSource, "-t", QString::number(kSeconds), "-af",
                  "aresample=48000,afftdn", "-ac", "1", "-c:a", "aac", "-b:a", "128k", path});
    Figures figures;
    // ffmpeg records in real time, so 20 s of sound needs at least about that long; the limit is
    // 50,000 ms.
    figures.ok = ffmpeg.waitForFinished((kSeconds + 30) * 1000) && ffmpeg.exitCode() == 0;
    figures.cpu = bench::cpuSeconds(RUSAGE_CHILDREN) - before;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString module = pactl({"load-module", "module-sine-source", "source_name=" + kSource, "rate=44100", "frequency=440"});
    if (module.isEmpty()) {
        std::fprintf(stderr, "no sound server to record from (set PULSE_SERVER)\n");
        return 1;
    }
    QTemporaryDir dir;
    std::printf("microphone: %d s from a 44.1 kHz source on %d usable cores\n", kSeconds, bench::usableCores());
    // The takes run one after another because the CPU counter covers the whole process: two at
    // once would be charged for each other's work.
    const Figures isolated = runOurs(true, dir.filePath("isolated.mov").toStdString());
    const Figures plain = runOurs(false, dir.filePath("plain.mov").toStdString());
    const Figures peer = runPeer(dir.filePath("peer.m4a"));
    // Unloaded before any result is checked, so a failed take doesn't leave the source on the
    // sound server.
    pactl({"unload-module", module});
    if (!isolated.ok || !plain.ok) std::printf("our path: a take failed\n");
    if (!peer.ok) std::printf("ffmpeg peer: failed to run\n");
    // For example, 0.5 CPU seconds over the 20 s take print as 0.0250.
    std::printf("ours, isolation on:  %.4f CPU s per recorded s\n", isolated.cpu / kSeconds);
    std::printf("ours, isolation off: %.4f CPU s per recorded s\n", plain.cpu / kSeconds);
    std::printf("ffmpeg -f pulse, aresample + afftdn + AAC: %.4f CPU s per recorded s\n", peer.cpu / kSeconds);
    // Without CPU time for ffmpeg, as when it could not start, there is nothing to divide by and
    // the ratios are left out.
    if (peer.cpu > 0) {
        std::printf("ratio ours (isolation on) / ffmpeg: %.2f\n", isolated.cpu / peer.cpu);
        std::printf("ratio ours (isolation off) / ffmpeg: %.2f\n", plain.cpu / peer.cpu);
    }
    return isolated.ok && plain.ok && peer.ok ? 0 : 1;
}
