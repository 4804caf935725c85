#pragma once
// The capture watchdog's decisions, from the readings of one tick: low disk space warns and then
// stops the take; a screen stream that stays silent while the pointer moves over the recorded
// area is restarted up to three times, then the user is warned. A plain value, no clock of its
// own: times are host-clock seconds given in the input.

#include "recording/RecorderWarning.h"
#include "session/StopReason.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace norvale {

struct WatchdogPolicy {
    // Free space at or below which the take stops, below which it warns, and above which a
    // raised warning is lifted again.
    static constexpr int64_t kStopBelowBytes = 500'000'000;
    static constexpr int64_t kWarnBelowBytes = 2'000'000'000;
    static constexpr int64_t kResolveFromBytes = 2'500'000'000;
    // Silence that counts as a stall, and how much later than the last frame the pointer must
    // have moved for a restart to be worth it.
    static constexpr double kStallSeconds = 5.0;
    static constexpr double kPointerMovedAfterSeconds = 1.0;
    static constexpr int kMaxRestartsWithoutFrames = 3;

    struct Input {
        double now = 0;
        double lastFrame = 0;
        std::optional<double> pointerMovedAt;   // absent when the stall readings were not taken
        bool pointerOverContent = false;
        bool onRecordedSpace = true;
        bool windowOnScreen = true;
        std::optional<int64_t> availableDiskSpace;   // absent on ticks without a disk reading
    };

    struct Action {
        enum class Kind { warn, resolve, stop, restartStream };
        Kind kind = Kind::restartStream;
        RecorderWarning warning;   // warn and resolve
        StopReason reason;         // stop
        // A stop before sleep: the system waits for the sleep until this is released, which
        // the stop does once the take is finalised. Not compared.
        std::shared_ptr<void> sleepHold;

        static Action warn(RecorderWarning w) { return {Kind::warn, std::move(w), {}, {}}; }
        static Action resolve(RecorderWarning w) { return {Kind::resolve, std::move(w), {}, {}}; }
        static Action stop(StopReason r) { return {Kind::stop, {}, std::move(r), {}}; }
        static Action stopBeforeSleep(std::shared_ptr<void> hold) {
            return {Kind::stop, {}, StopReason::systemSleep(), std::move(hold)};
        }
        static Action restartStream() { return {Kind::restartStream, {}, {}, {}}; }

        friend bool operator==(const Action& a, const Action& b) {
            if (a.kind != b.kind) return false;
            switch (a.kind) {
            case Kind::warn:
            case Kind::resolve: return a.warning == b.warning;
            case Kind::stop: return a.reason == b.reason;
            case Kind::restartStream: return true;
            }
            return true;
        }
    };

    std::optional<double> lastRestart;
    int restartsWithoutFrames = 0;
    bool hasGivenUp = false;
    bool isWarningLowDisk = false;
    bool hasStopped = false;

    std::vector<Action> decide(const Input& input);
    std::vector<Action> stalledStreamActions(const Input& input);

    friend bool operator==(const WatchdogPolicy&, const WatchdogPolicy&) = default;
};

}  // namespace norvale
