/*
 * Tracks how far a stream has been covered and records a gap when a sample starts too far beyond
 * that mark or when an interruption ends. An open interruption replaces the lateness check, so one
 * stretch is not reported under both reasons. Samples go through observe, and finish settles what
 * is still open at the stop. Sound given up later comes in through noteLost, which may widen the
 * last gap instead of adding one.
 */
#include "recording/GapDetector.h"

#include <algorithm>

namespace norvale {

namespace {
constexpr double kMicrophoneLateness = 0.25;
constexpr double kCameraLateness = 0.5;
constexpr double kNever = std::numeric_limits<double>::infinity();
// Lost pieces closer than this make one gap: the buffers of one stall, a frame apart at most.
constexpr double kJoinSeconds = 0.03;
}  // namespace

GapDetector::GapDetector(std::string streamName, double lateness, std::string latenessReason)
    : stream(std::move(streamName)), threshold(lateness), reason(std::move(latenessReason)) {}

GapDetector GapDetector::microphone() { return {"microphone", kMicrophoneLateness, "microphone interrupted"}; }
GapDetector GapDetector::systemAudio() { return {"systemAudio", kNever, "system audio interrupted"}; }
GapDetector GapDetector::screen() { return {"screen", kNever, "no screen frames"}; }
GapDetector GapDetector::camera() { return {"camera", kCameraLateness, "camera interrupted"}; }

void GapDetector::append(double start, double end, const std::string& why) {
    gaps.push_back({stream, start, end, why});
}

void GapDetector::beginInterruption(double t, const std::string& why) {
    if (interruption) return;
    interruption = Interruption{t >= 0 ? t : 0, why};   // negative or NaN start at the anchor
}

bool GapDetector::observe(double start, double end) {
    if (interruption) {
        if (start > interruption->start) append(interruption->start, start, interruption->reason);
        interruption.reset();
        if (end > expectedStart) expectedStart = end;
        return true;
    }
    // The gap covers the whole silence, not just the excess. For the microphone, expected at 10.0,
    // a start at 10.2 passes, while 10.3 records 10.0 to 10.3.
    if (start - expectedStart > threshold && start > expectedStart) append(expectedStart, start, reason);
    // Only moves forward, so an overlapping or out-of-order sample cannot make covered time look
    // missing.
    if (end > expectedStart) expectedStart = end;
    return false;
}

void GapDetector::endInterruption(double t) {
    if (!interruption) return;
    if (t > interruption->start) append(interruption->start, t, interruption->reason);
    interruption.reset();
    // Otherwise the next sample would be measured from before the interruption and the same
    // stretch could be recorded again as lateness.
    if (t > expectedStart) expectedStart = t;
}

void GapDetector::finish(double stop) {
    if (interruption) {
        if (stop > interruption->start) append(interruption->start, stop, interruption->reason);
        interruption.reset();
        return;
    }
    if (stop - expectedStart > threshold && stop > expectedStart) append(expectedStart, stop, reason);
}

void GapDetector::noteLost(double start, double end) {
    if (start < 0) start = 0;
    // Written as a negation so that NaN is rejected along with empty and reversed stretches.
    if (!(end > start)) return;
    if (!gaps.empty()) {
        SessionManifest::Gap& last = gaps.back();
        // A last gap of 2.00 to 2.10 and a loss of 2.12 to 2.15 join as 2.00 to 2.15, since 2.12
        // is within 2.10 + 0.03.
        if (last.reason == reason && last.end && start <= *last.end + kJoinSeconds && end >= last.start - kJoinSeconds) {
            last.start = std::min(last.start, start);
            last.end = std::max(*last.end, end);
            return;
        }
    }
    append(start, end, reason);
}

}  // namespace norvale
