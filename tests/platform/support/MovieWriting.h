/*
 * A track list becomes a movie in one blocking call: one writer input is made per track, the
 * session is opened, then the inputs are fed in list order. Each track is written whole and marked
 * finished before the next one starts, so samples of different tracks are not interleaved. Inputs
 * are matched to tracks by index, and every timestamp is measured from one shared start time.
 */
#pragma once
// Writes small real movies for tests through the asset writer: any mix of video and audio
// tracks (enabled or not) lasting a given time. Header-only so other folders' tests can use it.

#include "platform/media/AssetWriter.h"

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace norvale::testing {

struct TestTrack {
    platform::MediaType type = platform::MediaType::video;
    int channels = 1;      // audio
    bool enabled = true;
};

// Returns false if the writer can't be created or started, if a sample is refused, or if the final
// status is not completed. Zero or negative seconds append no samples.
inline bool writeTestMovie(const std::string& path, const std::vector<TestTrack>& tracks, double seconds, int width = 320,
                           int height = 240) {
    using namespace platform;
    // The session starts at 7000 s rather than zero, so a sample 0.1 s into the movie is stamped
    // 7000.1 s.
    constexpr int64_t kStart = 7'000 * 1'000'000'000LL;
    auto writer = AssetWriter::create(path);
    if (!writer) return false;
    std::vector<std::shared_ptr<AssetWriterInput>> inputs;
    for (const TestTrack& t : tracks) {
        OutputSettings settings;
        if (t.type == MediaType::video) {
            VideoOutputSettings v;
            v.width = width;
            v.height = height;
            v.compression.averageBitRate = 10'000'000;
            settings = v;
        } else {
            settings = AudioOutputSettings{kAudioFormatMPEG4AAC, 48000, t.channels, t.channels == 1 ? 128'000 : 192'000};
        }
        auto input = std::make_shared<AssetWriterInput>(t.type, settings);
        input->setMarkedEnabled(t.enabled);
        (*writer)->add(input);
        inputs.push_back(input);
    }
    if (!(*writer)->startWriting()) return false;
    const auto ns = [](int64_t v) { return MediaTime(v, 1'000'000'000); };
    (*writer)->startSession(ns(kStart));
    const int64_t total = static_cast<int64_t>(seconds * 1e9);
    for (size_t i = 0; i < tracks.size(); ++i) {
        const bool video = tracks[i].type == MediaType::video;
        // Steps are in nanoseconds: ten video frames a second, and 20 ms audio blocks that must
        // match the 960 frames below (960 / 48000 s). For 0.25 s this gives 3 video frames and 13
        // audio blocks, the last block running to 0.26 s.
        const int64_t step = video ? 100'000'000 : 20'000'000;
        for (int64_t t = 0; t < total; t += step) {
            SampleBuffer sample;
            if (video) {
                PixelBuffer pixels = PixelBuffer::create(PixelFormat::bgra, width, height);
                // Every byte of frame n is n, so neighbouring frames differ; the value wraps after
                // 256 frames.
                std::memset(pixels.planeData(0), static_cast<int>(t / step) & 0xff, static_cast<size_t>(pixels.bytesPerRow(0) * height));
                sample = SampleBuffer::video(pixels, ns(kStart + t));
            } else {
                const int c = tracks[i].channels;
                sample = SampleBuffer::audio(AudioBuffer::fromSamples(AudioFormat::float32(48000, c), std::vector<float>(960 * c, 0.05f)),
                                             ns(kStart + t));
            }
            while (!inputs[i]->isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!inputs[i]->append(sample)) return false;
        }
        inputs[i]->markAsFinished();
    }
    (*writer)->endSession(ns(kStart + total));
    // The callback captures this promise by reference, so the wait below also keeps it alive until
    // the callback has set it.
    std::promise<void> done;
    (*writer)->finishWriting([&] { done.set_value(); });
    done.get_future().get();
    return (*writer)->status() == AssetWriterStatus::completed;
}

}  // namespace norvale::testing
