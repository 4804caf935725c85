#pragma once
// Finds the gaps of one recorded stream: stretches where it was interrupted, and where its
// samples came later than a threshold allows. Times are seconds of recording time since the
// take's anchor. A value kept by a lane per stream, on the lane's queue.

#include "session/SessionManifest.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

struct GapDetector {
    struct Interruption {
        double start = 0;
        std::string reason;
        friend bool operator==(const Interruption&, const Interruption&) = default;
    };

    // Interruption reasons the lanes use.
    static constexpr const char* kScreenCaptureRestarted = "screen capture restarted";
    static constexpr const char* kFileNotWritten = "the file couldn’t be written";

    std::string stream;
    double threshold = std::numeric_limits<double>::infinity();   // +∞: interruption gaps only
    std::string reason;                                            // of lateness gaps
    std::vector<SessionManifest::Gap> gaps;
    double expectedStart = 0;   // the latest end of any observed sample
    std::optional<Interruption> interruption;

    GapDetector(std::string streamName, double lateness, std::string latenessReason);

    // The detectors of the lanes.
    static GapDetector microphone();
    static GapDetector systemAudio();
    static GapDetector screen();
    static GapDetector camera();

    // The first reason wins while an interruption is open.
    void beginInterruption(double t, const std::string& why);
    // True when the sample closed an interruption.
    bool observe(double start, double end);
    void endInterruption(double t);
    // Called once at the stop.
    void finish(double stop);
    // The stream's sound from `start` to `end` was given up: it came after its stretch had
    // been written. A gap with the detector's reason, joined to the last gap it continues.
    void noteLost(double start, double end);

    friend bool operator==(const GapDetector&, const GapDetector&) = default;

private:
    void append(double start, double end, const std::string& why);
};

}  // namespace norvale
