/*
 * Turns the readings of one tick into a list of actions, disk space first and the silent stream
 * second. The flags kept between ticks let a warning be raised once and lifted once per episode,
 * so one instance has to see the ticks of a take in order. A stop is final: it goes out alone, and
 * later calls return nothing.
 */
#include "recording/WatchdogPolicy.h"

#include <algorithm>

namespace norvale {

std::vector<WatchdogPolicy::Action> WatchdogPolicy::decide(const Input& input) {
    if (hasStopped) return {};
    std::vector<Action> actions;
    if (input.availableDiskSpace) {
        const int64_t bytes = *input.availableDiskSpace;
        if (bytes < kStopBelowBytes) {
            hasStopped = true;
            return {Action::stop(StopReason::lowDiskSpace())};
        }
        // Between the warning and the resolving limit nothing changes, so a reading that wavers
        // does not flicker: 1.9 GB warns, 2.2 GB keeps the warning, 2.5 GB lifts it.
        if (bytes < kWarnBelowBytes) {
            if (!isWarningLowDisk) {
                isWarningLowDisk = true;
                actions.push_back(Action::warn(RecorderWarning::lowDiskSpace()));
            }
        } else if (bytes >= kResolveFromBytes && isWarningLowDisk) {
            isWarningLowDisk = false;
            actions.push_back(Action::resolve(RecorderWarning::lowDiskSpace()));
        }
    }
    for (Action& a : stalledStreamActions(input)) actions.push_back(std::move(a));
    return actions;
}

std::vector<WatchdogPolicy::Action> WatchdogPolicy::stalledStreamActions(const Input& input) {
    std::vector<Action> actions;
    // Only a frame newer than the last restart shows that it worked; it earns the stream a fresh
    // set of restarts.
    if (lastRestart && input.lastFrame > *lastRestart) {
        lastRestart.reset();
        restartsWithoutFrames = 0;
        if (hasGivenUp) {
            hasGivenUp = false;
            actions.push_back(Action::resolve(RecorderWarning::streamInterrupted()));
        }
    }
    // Silence is counted from the later of the two, so a restart gets its own five seconds: with
    // the last frame at 10 and a restart at 16, the next stall comes no sooner than 21.
    const double ref = lastRestart ? std::max(input.lastFrame, *lastRestart) : input.lastFrame;
    const bool stalled = input.now - ref >= kStallSeconds;
    const bool pointerMovedSince = input.pointerMovedAt && *input.pointerMovedAt > ref + kPointerMovedAfterSeconds;
    if (!stalled || !pointerMovedSince || !input.pointerOverContent || !input.onRecordedSpace ||
        !input.windowOnScreen) {
        return actions;
    }
    if (restartsWithoutFrames < kMaxRestartsWithoutFrames) {
        ++restartsWithoutFrames;
        lastRestart = input.now;
        actions.push_back(Action::restartStream());
    } else if (!hasGivenUp) {
        // lastRestart stays set after giving up, so a late frame can still lift this warning.
        hasGivenUp = true;
        actions.push_back(Action::warn(RecorderWarning::streamInterrupted()));
    }
    return actions;
}

}  // namespace norvale
