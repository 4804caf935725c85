/*
 * Runs a pull loop on one serial queue: run() hops onto the queue, start() registers for the
 * input's readiness, and pump() copies samples until the input is full or the source ends.
 * finish() is the single way out, and a set m_done marks the feed as running.
 */
#include "export/SampleFeed.h"

namespace norvale {

using platform::MediaTime;

SampleFeed::SampleFeed(std::shared_ptr<SampleReading> reader, std::shared_ptr<platform::AssetWriterInput> input,
                       std::string queueLabel, bool holdsRepeatedFrames,
                       std::function<void(const MediaTime&)> onProgress)
    : m_queue(std::move(queueLabel)),
      m_reader(std::move(reader)),
      m_input(std::move(input)),
      m_holdsRepeatedFrames(holdsRepeatedFrames),
      m_onProgress(std::move(onProgress)) {}

// The input may outlive the feed (the writer holds it and encodes what it was given): its
// readiness must not reach the queue after the queue is gone.
SampleFeed::~SampleFeed() { m_input->stopRequestingMediaData(); }

void SampleFeed::run(std::function<void(bool)> done) {
    // A shared_ptr must own the feed by now, or this pointer is empty and the queued block does
    // nothing.
    std::weak_ptr<SampleFeed> weak = weak_from_this();
    m_queue.async([weak, done = std::move(done)]() mutable {
        if (auto feed = weak.lock()) feed->start(std::move(done));
    });
}

void SampleFeed::start(std::function<void(bool)> done) {
    NORVALE_ASSERT_ON(m_queue);
    if (m_done) return;   // runs once
    m_done = std::move(done);
    // A stop() that came before the start found no m_done to finish, so the flag carries its
    // request to here.
    if (m_stopRequested.load()) {
        finish(false);
        return;
    }
    std::weak_ptr<SampleFeed> weak = weak_from_this();
    m_input->requestMediaDataWhenReady(m_queue, [weak] {
        if (auto feed = weak.lock()) feed->pump();
    });
}

void SampleFeed::pump() {
    NORVALE_ASSERT_ON(m_queue);
    while (m_done) {
        // No finish here: stop() queues finish(false) right after setting the flag, and that block
        // reports the end.
        if (m_stopRequested.load()) return;
        if (!m_input->isReadyForMoreMediaData()) {
            // A writer that failed never becomes ready again.
            if (!m_input->acceptsMediaData()) finish(false);
            return;
        }
        std::optional<platform::SampleBuffer> sample = m_reader->copyNextSampleBuffer();
        if (!sample) {
            if (m_reader->status() == SampleReading::Status::completed) {
                m_input->markAsFinished();
                finish(true);
            } else {
                finish(false);
            }
            return;
        }
        const MediaTime t = sample->presentationTime();
        bool held = false;
        if (m_holdsRepeatedFrames && !sample->pixelBuffer().isNull()) {
            const platform::PixelBuffer& image = sample->pixelBuffer();
            // The time counts from the last append, not the last repeat: a picture appended at 1.0
            // s is held at 1.4 s and appended again at 1.5 s.
            if (image == m_lastImage && m_lastAppendedTime.isValid() && t - m_lastAppendedTime < kRepeatInterval) {
                held = true;
                std::lock_guard lock(m_countsMutex);
                ++m_counts.held;
            } else {
                m_lastImage = image;
                m_lastAppendedTime = t;
            }
        }
        if (!held) {
            if (!m_input->append(*sample)) {
                finish(false);
                return;
            }
            std::lock_guard lock(m_countsMutex);
            ++m_counts.encoded;
        }
        // Held pictures report progress too, so it keeps moving over a still screen.
        if (m_onProgress) m_onProgress(t);
    }
}

void SampleFeed::finish(bool result) {
    NORVALE_ASSERT_ON(m_queue);
    if (!m_done) return;   // already ended, or not started
    // Moved out and cleared before anything else is called, so a nested or later finish() returns
    // early and `done` cannot run twice.
    std::function<void(bool)> done = std::move(m_done);
    m_done = nullptr;
    m_lastImage = platform::PixelBuffer();
    if (m_reader->status() == SampleReading::Status::reading) m_reader->cancelReading();
    done(result);
}

void SampleFeed::stop() {
    m_stopRequested.store(true);
    std::weak_ptr<SampleFeed> weak = weak_from_this();
    m_queue.async([weak] {
        if (auto feed = weak.lock()) feed->finish(false);
    });
}

SampleFeed::Counts SampleFeed::counts() const {
    std::lock_guard lock(m_countsMutex);
    return m_counts;
}

}  // namespace norvale
