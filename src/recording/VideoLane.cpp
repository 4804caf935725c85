/*
 * Takes the frames of one video stream, moves them from host time to recording time and writes
 * those that belong to the take into a file of one track. append() sends each frame past the gate,
 * which judges order and limits, then to write(), while the gap detector is told when frames
 * arrive. Frames from a pause are not written; the latest may be kept and placed at the cut by
 * writeHeldFrames(). Expected order is open(), start(), frames, stop(), finish(). The gate, the
 * detector and the held frames are touched only on the lane's queue.
 */
#include "recording/VideoLane.h"

#include "platform/core/Logger.h"

#include <cmath>
#include <limits>
#include <utility>

namespace norvale {

using namespace platform;

namespace {
constexpr double kCameraRepeatWindowSeconds = 1.0;
}  // namespace

// The infinite window repeats the last frame at the stop however old it is, so a screen that stood
// still keeps its picture to the end.
std::unique_ptr<VideoLane> VideoLane::screen(std::string path, SerialQueue& queue, SharedRecordingClock& clock) {
    return std::make_unique<VideoLane>(QStringLiteral("screen"), std::move(path), queue, clock, true,
                                       SampleGate<SampleBuffer>(true, std::numeric_limits<double>::infinity()),
                                       GapDetector::screen());
}

// A camera frame is repeated only if it is at most 1 s old: with a stop at 10 s, one from 9.5 s is
// repeated and one from 8 s is not.
std::unique_ptr<VideoLane> VideoLane::camera(std::string path, SerialQueue& queue, SharedRecordingClock& clock) {
    return std::make_unique<VideoLane>(QStringLiteral("camera"), std::move(path), queue, clock, false,
                                       SampleGate<SampleBuffer>(true, kCameraRepeatWindowSeconds), GapDetector::camera());
}

VideoLane::VideoLane(QString stream, std::string path, SerialQueue& queue, SharedRecordingClock& clock,
                     bool writesLatestFrameAtResume, SampleGate<SampleBuffer> gate, GapDetector gaps)
    : m_stream(std::move(stream)),
      m_path(std::move(path)),
      m_queue(queue),
      m_clock(clock),
      m_writesLatestFrameAtResume(writesLatestFrameAtResume),
      m_gate(std::move(gate)),
      m_gaps(std::move(gaps)) {}

// Gives an even size of at least 2: 1080.5 rounds to 1081 and becomes 1080. The negated comparison
// also sends NaN to 2, and the cap is applied before the cast so that the value fits an int.
int VideoLane::outputDimension(double side) {
    const double rounded = std::round(side);   // halves away from zero
    if (!(rounded >= 2)) return 2;
    const double even = 2 * std::floor(rounded / 2);
    return even > 1'000'000 ? 1'000'000 : static_cast<int>(even);
}

void VideoLane::open(VideoOutputSettings settings, FailureHandler onFailure,
                     std::function<void(Expected<void, RecordingError>)> done) {
    m_queue.async([this, settings = std::move(settings), onFailure = std::move(onFailure), done = std::move(done)]() mutable {
        NORVALE_ASSERT_ON(m_queue);
        auto writer = TrackWriter::create(m_path, {TrackWriter::Track{m_stream, MediaType::video, settings, true}}, m_queue);
        if (!writer) {
            done(unexpected(writer.error()));
            return;
        }
        m_writer = std::move(*writer);
        m_onFailure = std::move(onFailure);
        done({});
    });
}

// Before the shared clock has started, a clock without pauses stands in, beginning at the gate's
// anchor.
RecordingClock VideoLane::clockSnapshot() const {
    if (auto current = m_clock.current()) return *current;
    return RecordingClock(m_gate.anchor.value_or(MediaTime::zero()));
}

double VideoLane::secondsSinceAnchor(MediaTime t) const {
    return m_gate.anchor ? (t - *m_gate.anchor).seconds() : 0.0;
}

void VideoLane::start(MediaTime anchor) {
    NORVALE_ASSERT_ON(m_queue);
    // The session must be open before the held frame is written, as TrackWriter::append() writes
    // nothing without one.
    if (m_writer) m_writer->startSession(anchor);
    if (auto held = m_gate.start(anchor)) writeAtAnchor(held->first, held->second);
    // Starting also releases a waiter for whom no frame ever came. The handler is taken out before
    // it runs, so it runs once.
    if (m_onFrameHeld) std::exchange(m_onFrameHeld, nullptr)();
}

void VideoLane::whenFrameHeld(std::function<void()> ready) {
    m_queue.async([this, ready = std::move(ready)]() mutable {
        NORVALE_ASSERT_ON(m_queue);
        // One handler is kept: a later call replaces one still waiting.
        if (m_gate.held || m_gate.anchor) ready();
        else m_onFrameHeld = std::move(ready);
    });
}

void VideoLane::writeAtAnchor(const SampleBuffer& frame, MediaTime anchor) {
    write(frame, anchor);
    m_lastFrameTime = anchor;
    if (!m_hasFailed) m_gaps.observe(0, 0);
}

bool VideoLane::append(const SampleBuffer& frame) {
    NORVALE_ASSERT_ON(m_queue);
    const MediaTime p = frame.presentationTime();
    if (!m_gate.anchor) {
        m_gate.admit(frame, p, p);
        if (m_onFrameHeld && m_gate.held) std::exchange(m_onFrameHeld, nullptr)();
        return false;
    }
    // The anchor is compared with the host time here; past this point the gate sees recording
    // times.
    if (p < *m_gate.anchor) {
        if (auto late = m_gate.admitLate(frame, p)) writeAtAnchor(late->first, late->second);
        return false;
    }
    const RecordingClock clock = clockSnapshot();
    // A frame kept from an earlier pause belongs before this one, and the gate refuses anything
    // not later than the last it took, so it has to go first.
    writeHeldFrames(clock, p, false);
    const RecordingClock::PauseOffset offset = clock.pauseOffset(p);
    const MediaTime t = clock.recordingTime(p);
    if (offset.isPaused) {
        // A frame that arrives late from a pause whose resume was already handled is ignored,
        // since nothing would write it any more.
        if (m_gate.stopTime || offset.index < m_resumesWritten) return false;
        if (m_writesLatestFrameAtResume) m_pausedFrame = std::make_pair(frame, offset.index);
        m_lastFrameTime = t;
        if (m_hasFailed) return false;
        const double s = secondsSinceAnchor(t);
        // Paused frames are still reported to the detector: the stream is delivering, although
        // nothing is written.
        return m_gaps.observe(s, s);
    }
    if (!m_gate.admit(frame, t, t)) return false;
    write(frame, t);
    m_lastFrameTime = t;
    if (m_hasFailed) return false;
    const double s = secondsSinceAnchor(t);
    return m_gaps.observe(s, s);
}

// Handles each ended pause once, in order, and stops at one still open. For a pause from 10 s to
// 15 s, a frame kept at 12 s waits until a frame at 15 s or later arrives or resume() is called,
// and is then placed at the recording time of 10 s. m_resumesWritten advances even when no frame
// was kept.
void VideoLane::writeHeldFrames(const RecordingClock& clock, MediaTime upTo, bool all) {
    int i = m_resumesWritten;
    while (i >= 0 && i < static_cast<int>(clock.pauses.size()) && clock.pauses[static_cast<size_t>(i)].end &&
           (all || *clock.pauses[static_cast<size_t>(i)].end <= upTo)) {
        const RecordingClock::Pause& pause = clock.pauses[static_cast<size_t>(i)];
        const MediaTime t = clock.recordingTime(pause.start);
        m_resumesWritten = i + 1;
        if (m_pausedFrame && m_pausedFrame->second == i) {
            SampleBuffer frame = std::move(m_pausedFrame->first);
            m_pausedFrame.reset();
            // A frame arriving exactly at the resume is written at the cut itself.
            if ((all || upTo != *pause.end) && m_gate.admit(frame, t, t)) write(frame, t);
        }
        i = m_resumesWritten;
    }
}

void VideoLane::resume() {
    NORVALE_ASSERT_ON(m_queue);
    if (!m_gate.anchor) return;
    // Doesn't wait for the next frame, which on a still screen may be long in coming.
    writeHeldFrames(clockSnapshot(), MediaTime::positiveInfinity(), true);
}

void VideoLane::write(const SampleBuffer& frame, MediaTime t) {
    if (!m_writer || m_hasFailed) return;
    // Sharing the pixels, so retiming never fails here.
    const SampleBuffer buffer = frame.presentationTime() == t ? frame : frame.withPresentationTime(t, MediaTime::invalid());
    switch (m_writer->append(buffer, 0)) {
    case TrackWriter::AppendResult::written:
        ++m_framesWritten;
        break;
    // The gate has already taken this frame, so it can still be the one repeated at the stop.
    case TrackWriter::AppendResult::notWritten:
        break;
    case TrackWriter::AppendResult::failed:
        // Later writes return early once this is set, so the failure handler is called at most
        // once.
        m_hasFailed = true;
        if (m_gate.anchor)
            m_gaps.beginInterruption(secondsSinceAnchor(buffer.presentationTime()), GapDetector::kFileNotWritten);
        if (m_onFailure) m_onFailure(m_stream);
        break;
    }
}

void VideoLane::beginInterruption(std::optional<MediaTime> hostTime, const std::string& reason) {
    NORVALE_ASSERT_ON(m_queue);
    if (!m_gate.anchor) return;
    std::optional<MediaTime> t;
    // A host time has to be mapped to recording time; m_lastFrameTime already is one. With
    // neither, there is no point to start the interruption from.
    if (hostTime) t = clockSnapshot().recordingTime(*hostTime);
    else t = m_lastFrameTime;
    if (!t) return;
    m_gaps.beginInterruption(secondsSinceAnchor(*t), reason);
}

void VideoLane::stop(MediaTime stopTime) {
    NORVALE_ASSERT_ON(m_queue);
    m_gate.stop(stopTime);
}

void VideoLane::finish(MediaTime stopTime, std::function<void(Summary)> done) {
    m_queue.async([this, stopTime, done = std::move(done)]() mutable {
        NORVALE_ASSERT_ON(m_queue);
        m_gate.stop(stopTime);
        if (m_gate.anchor) m_gaps.finish(secondsSinceAnchor(stopTime));
        m_finalFrame.reset();
        // The repeated frame lasts until the stop time and is handed to the writer during its
        // flush.
        if (auto repeat = m_gate.sampleToRepeat())
            m_finalFrame = repeat->first.withPresentationTime(repeat->second, MediaTime::invalid());
        m_pausedFrame.reset();
        // This reference lets the completion read the drop counts even if cancel() has cleared
        // m_writer meanwhile.
        std::shared_ptr<TrackWriter> writer = m_writer;
        if (!writer) {
            done(Summary{m_gaps.gaps, 0, m_hasFailed, m_framesWritten});
            return;
        }
        writer->finish(
            stopTime,
            [this](int) {
                // Yields the final frame once. The reset is needed because a moved-from optional
                // still holds a value, and the empty second answer is what ends the track.
                std::optional<SampleBuffer> frame = std::move(m_finalFrame);
                m_finalFrame.reset();
                return frame;
            },
            [this, writer, done = std::move(done)](Expected<void, RecordingError> result) {
                const int64_t dropped = writer->droppedCounts().empty() ? 0 : writer->droppedCounts().front();
                done(Summary{m_gaps.gaps, dropped, !result || m_hasFailed, m_framesWritten});
            });
    });
}

void VideoLane::cancel() {
    NORVALE_ASSERT_ON(m_queue);
    if (m_writer) {
        m_writer->cancel();
        m_writer.reset();
    }
    m_finalFrame.reset();
    m_pausedFrame.reset();
    // A handler still waiting for a frame is dropped without being called.
    m_onFrameHeld = nullptr;
}

}  // namespace norvale
