#pragma once
// Moves the samples of one track from a reader output into a writer input, only as fast as the
// input asks for them, on a serial queue of its own. A video feed holds back pictures that only
// repeat the last one (the same pixel buffer, by identity) until half a second has passed since
// it last appended, so a still screen costs two frames a second. The feed ends once: true when
// everything was appended and the input marked finished, false when it was stopped or a sample
// could not be read or appended. Shared: the input's readiness callback holds it weakly.

#include "export/SampleReading.h"
#include "platform/core/MediaTime.h"
#include "platform/core/SerialQueue.h"
#include "platform/media/AssetWriterInput.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace norvale {

class SampleFeed : public std::enable_shared_from_this<SampleFeed> {
public:
    struct Counts {
        int64_t encoded = 0;   // samples appended
        int64_t held = 0;      // repeated pictures not appended
        friend bool operator==(const Counts&, const Counts&) = default;
    };
    // A picture that stays the same is appended again after this long.
    static constexpr platform::MediaTime kRepeatInterval{1, 2};

    SampleFeed(std::shared_ptr<SampleReading> reader, std::shared_ptr<platform::AssetWriterInput> input,
               std::string queueLabel, bool holdsRepeatedFrames,
               std::function<void(const platform::MediaTime&)> onProgress);
    ~SampleFeed();
    SampleFeed(const SampleFeed&) = delete;
    SampleFeed& operator=(const SampleFeed&) = delete;

    // Starts the feed (once); `done` runs on the feed's queue with its result, exactly once.
    void run(std::function<void(bool)> done);
    // Asks the feed to end with false; any thread, any number of times, also after it ended.
    void stop();
    Counts counts() const;
    platform::SerialQueue& queue() { return m_queue; }

private:
    void start(std::function<void(bool)> done);
    void pump();
    void finish(bool result);

    platform::SerialQueue m_queue;   // first member: outlives what runs on it
    const std::shared_ptr<SampleReading> m_reader;
    const std::shared_ptr<platform::AssetWriterInput> m_input;
    const bool m_holdsRepeatedFrames;
    const std::function<void(const platform::MediaTime&)> m_onProgress;
    std::atomic<bool> m_stopRequested{false};
    // On the queue only.
    std::function<void(bool)> m_done;   // set while the feed runs
    platform::PixelBuffer m_lastImage;
    platform::MediaTime m_lastAppendedTime = platform::MediaTime::invalid();
    mutable std::mutex m_countsMutex;
    Counts m_counts;   // guarded by m_countsMutex
};

}  // namespace norvale
