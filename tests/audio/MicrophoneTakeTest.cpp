// test-resources: pulse-sink
// A take through the recording session with the live microphone on the test server's sine
// source (the screen is a stand-in fed in real time): the movie's processed and raw microphone
// tracks hold the tone, in step, up to the stop, and the noise log opens with the clean state.

#include "audio/AudioCapture.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "recording/RecordingSession.h"
#include "recording/support/RecordingFakes.h"
#include "recording/support/SyntheticMedia.h"
#include "support/CollectingSink.h"
#include "support/MissingService.h"
#include "support/PulseServer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

using namespace norvale;

namespace {

void pumpFor(double seconds) {
    QElapsedTimer timer;
    timer.start();
    norvale::testing::pumpUntil([&] { return timer.elapsed() >= static_cast<qint64>(seconds * 1000); });
}

std::vector<float> readTrack(const std::string& path, const platform::AssetTrack& track) {
    std::vector<float> samples;
    auto asset = platform::Asset::open(path);
    if (!asset) return samples;
    auto reader = platform::AssetReader::create(**asset, track);
    if (!reader) return samples;
    while (auto buffer = (*reader)->copyNextSampleBuffer()) {
        const platform::AudioBuffer& b = buffer->audioBuffer();
        for (int64_t f = 0; f < b.frameCount(); ++f) samples.push_back(b.sample(f, 0));
    }
    return samples;
}

}  // namespace

TEST(MicrophoneTakeTest, TheMovieHoldsTheSineInStepOnItsProcessedAndRawTracks) {
    if (!test::serverReachable()) NORVALE_MISSING_SERVICE() << "no PulseAudio server";
    auto microphone = AudioCapture::create();
    ASSERT_TRUE(microphone->start({QStringLiteral("sine_input"), false, 1, VoiceIsolationModel::highQualityVoice}));

    QTemporaryDir dir;
    SessionFolder folder{std::filesystem::path(dir.path().toStdString()) / "2026-12-16 10.00.00"};
    std::filesystem::create_directories(folder.url);
    RecordingOptions options;
    options.recordsMicrophone = true;
    options.systemAudio = false;
    options.recordsCamera = false;
    norvale::testing::FakeScreenCapture* screen = nullptr;
    auto script = std::make_shared<norvale::testing::FakeScreenCapture::Script>();
    auto calls = std::make_shared<norvale::testing::FakeScreenCapture::Calls>();
    RecordingSession::Environment env;
    env.makeScreenCapture = [&](const ResolvedCaptureSource&, const RecordingOptions&, const CaptureQueues& queues) {
        auto capture = std::make_unique<norvale::testing::FakeScreenCapture>(queues, script, calls);
        screen = capture.get();
        return capture;
    };
    RecordingRequest request{folder, norvale::testing::displaySource(320, 240), options, microphone, nullptr,
                             QStringLiteral("Sine Input"), QString()};
    auto session = RecordingSession::make(std::move(request), std::move(env));
    auto events = std::make_shared<std::vector<RecordingEvent>>();
    auto finished = std::make_shared<bool>(false);
    norvale::testing::collectEvents(session->events(), events, finished);

    ASSERT_TRUE(norvale::testing::await(session->prepare()));
    std::atomic<bool> stop{false};
    std::thread frames([&] {
        while (!stop) {
            screen->deliverFrame(norvale::testing::frameAt(platform::hostTimeNs()));
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });
    ASSERT_TRUE(session->start().has_value());
    // The sine source sends its sound in bursts two seconds apart: long enough for two.
    pumpFor(5.0);
    const auto stopped = norvale::testing::await(session->stop(StopReason::user(), false));
    stop = true;
    frames.join();
    ASSERT_TRUE(stopped) << description(stopped.error()).toStdString();
    ASSERT_TRUE(stopped->duration.has_value());
    norvale::testing::pumpUntil([&] { return *finished; });
    microphone->stop();

    auto audio = platform::Asset::open(folder.audioURL().string());
    ASSERT_TRUE(audio);
    const auto tracks = (*audio)->tracks(platform::MediaType::audio);
    ASSERT_EQ(tracks.size(), 2u);
    const auto processed = std::find_if(tracks.begin(), tracks.end(), [](const auto& t) { return t.isEnabled; });
    const auto raw = std::find_if(tracks.begin(), tracks.end(), [](const auto& t) { return !t.isEnabled; });
    ASSERT_NE(processed, tracks.end());
    ASSERT_NE(raw, tracks.end());
    for (const auto* track : {&*processed, &*raw}) {
        SCOPED_TRACE(track->isEnabled ? "processed" : "raw");
        EXPECT_EQ(track->sampleRateHz, 48'000);
        auto samples = readTrack(folder.audioURL().string(), *track);
        // The decoder gives whole frames: the last one runs past the track's end with the
        // encoder's padding, which is no part of the take.
        samples.resize(std::min(samples.size(), static_cast<size_t>(std::llround(track->duration.seconds() * 48'000))));
        ASSERT_GT(samples.size(), 48'000u);
        EXPECT_NEAR(test::toneFrequency(samples, 48'000, 1.0), 440.0, 440.0 * 0.01);
        // Up to the stop, but for what the source still held back when it came.
        EXPECT_GE((track->start + track->duration).seconds(), *stopped->duration - 2.5);
    }
    // In step: both paths begin at the same time.
    EXPECT_NEAR((processed->start - raw->start).seconds(), 0, 0.001);

    std::ifstream noise(folder.noiseURL());
    std::string first;
    ASSERT_TRUE(std::getline(noise, first));
    EXPECT_NE(first.find("clean"), std::string::npos) << first;
}
