// test-resources: pulse-sink
// Voice isolation measured on the sound server: speech with white noise, played into a null sink
// whose monitor is remapped into a microphone, recorded at full strength. Between the words the
// processed path is much quieter than the raw one, the words keep their loudness, and the two
// paths line up once the processed one is moved back by the reported latency.

#include "audio/AudioCapture.h"
#include "support/CollectingSink.h"
#include "support/MissingService.h"
#include "support/PulseServer.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace norvale;
using norvale::test::ScopedModule;

namespace {

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

constexpr int64_t kFrame = 480;   // 10 ms

std::vector<double> frameEnergies(const std::vector<float>& samples, size_t from, size_t frames) {
    std::vector<double> out;
    for (size_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (size_t i = 0; i < static_cast<size_t>(kFrame); ++i) {
            const double v = samples[from + f * kFrame + i];
            sum += v * v;
        }
        out.push_back(sum);
    }
    return out;
}

double db(double ratio) { return 10 * std::log10(ratio); }

}  // namespace

TEST(VoiceIsolationSpeechTest, RemovesTheNoiseBetweenWordsAndKeepsTheWordsInStep) {
    if (!test::serverReachable()) NORVALE_MISSING_SERVICE() << "no PulseAudio server";
    QTemporaryDir dir;
    const QString speech = dir.filePath("speech.wav"), speech48 = dir.filePath("speech48.wav"),
                  noise = dir.filePath("noise.wav"), mixed = dir.filePath("mixed.wav");
    ASSERT_TRUE(run("espeak-ng", {"-w", speech, "-s", "140",
                                  "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore."}));
    // Two seconds of noise alone first, for the suppressor to learn it; half a second after.
    ASSERT_TRUE(run("sox", {speech, "-r", "48000", "-c", "1", speech48, "pad", "2", "0.5"}));
    ASSERT_TRUE(run("sox", {"--i", "-D", speech48}));
    QProcess length;
    length.start("soxi", {"-D", speech48});
    length.waitForFinished();
    const QString seconds = QString::fromUtf8(length.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(run("sox", {"-n", "-r", "48000", "-c", "1", noise, "synth", seconds, "whitenoise", "vol", "0.03"}));
    ASSERT_TRUE(run("sox", {"-m", speech48, noise, mixed}));

    ScopedModule sink(QStringLiteral("module-null-sink"), {QStringLiteral("sink_name=speech_sink")});
    ASSERT_TRUE(sink.isLoaded());
    ScopedModule remap(QStringLiteral("module-remap-source"),
                       {QStringLiteral("master=speech_sink.monitor"), QStringLiteral("source_name=speech_mic")});
    ASSERT_TRUE(remap.isLoaded());

    auto capture = AudioCapture::create();
    ASSERT_TRUE(capture->start({QStringLiteral("speech_mic"), true, 1.0, VoiceIsolationModel::highQualityVoice}));
    const platform::MediaTime latency = capture->latency();
    EXPECT_GT(latency.seconds(), 0.010);   // one frame and the suppressor's own delay
    EXPECT_LT(latency.seconds(), 0.030);
    auto collected = std::make_shared<test::CollectingSink>();
    capture->setSink(collected);
    ASSERT_TRUE(run("paplay", {"--device=speech_sink", mixed}));
    QThread::msleep(300);
    capture->drain();
    capture->setSink(nullptr);
    capture->stop();

    const auto raw = collected->raw();
    const auto processed = collected->processed();
    ASSERT_TRUE(raw.firstTime && processed.firstTime);
    // Line the paths up by their times, which already take the latency off the processed one (its
    // first samples, the renderer's primed silence, come before the raw path's first).
    const auto offset = static_cast<int64_t>(std::llround((*processed.firstTime - *raw.firstTime).seconds() * 48'000));
    const size_t rawFrom = static_cast<size_t>(std::max<int64_t>(offset, 0));
    const size_t processedFrom = static_cast<size_t>(std::max<int64_t>(-offset, 0));
    const size_t count = std::min(raw.samples.size() - rawFrom, processed.samples.size() - processedFrom);
    ASSERT_GT(count, 48'000u * 4);

    // The lag at which the paths match best, within 5 ms either way: under 1 ms.
    int bestLag = 0;
    double best = -1;
    for (int lag = -240; lag <= 240; ++lag) {
        double sum = 0;
        for (size_t i = 480; i + 480 < count; ++i)
            sum += static_cast<double>(raw.samples[rawFrom + i]) *
                   processed.samples[processedFrom + static_cast<size_t>(static_cast<int64_t>(i) + lag)];
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    EXPECT_LE(std::abs(bestLag), 48) << "lag " << bestLag << " samples";

    // Frames of the raw path: noise alone near its quietest level, words well above it. The
    // first 2.5 s (the suppressor learning the noise) are left out.
    const size_t frames = count / kFrame;
    const auto rawEnergy = frameEnergies(raw.samples, rawFrom, frames);
    const auto processedEnergy = frameEnergies(processed.samples, processedFrom, frames);
    const size_t from = 250;
    ASSERT_GT(frames, from + 100);
    std::vector<double> sorted(rawEnergy.begin() + from, rawEnergy.end());
    std::sort(sorted.begin(), sorted.end());
    const double floor = sorted[sorted.size() / 10];
    double rawNoise = 0, processedNoise = 0, rawSpeech = 0, processedSpeech = 0;
    int noiseFrames = 0, speechFrames = 0;
    for (size_t f = from; f < frames; ++f) {
        if (rawEnergy[f] < floor * 1.5) {
            rawNoise += rawEnergy[f];
            processedNoise += processedEnergy[f];
            ++noiseFrames;
        } else if (rawEnergy[f] > floor * 100) {   // 20 dB above the noise
            rawSpeech += rawEnergy[f];
            processedSpeech += processedEnergy[f];
            ++speechFrames;
        }
    }
    ASSERT_GT(noiseFrames, 20);
    ASSERT_GT(speechFrames, 20);
    EXPECT_GE(db(rawNoise / processedNoise), 10.0);
    EXPECT_LE(std::fabs(db(rawSpeech / processedSpeech)), 3.0);
    std::cout << "noise removed " << db(rawNoise / processedNoise) << " dB, speech changed " << db(processedSpeech / rawSpeech)
              << " dB, lag " << bestLag << " samples, latency " << latency.seconds() * 1000 << " ms\n";
}
