#include "recording/GapDetector.h"


namespace norvale {

namespace {
constexpr double kMicrophoneLateness = 0.25;
constexpr double kCameraLateness = 0.5;
constexpr double kNever = std::numeric_limits<double>::infinity();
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
    if (start - expectedStart > threshold && start > expectedStart) append(expectedStart, start, reason);
    if (end > expectedStart) expectedStart = end;
    return false;
}

void GapDetector::endInterruption(double t) {
    if (!interruption) return;
    if (t > interruption->start) append(interruption->start, t, interruption->reason);
    interruption.reset();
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

}  // namespace norvale
