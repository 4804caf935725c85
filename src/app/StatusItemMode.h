#pragma once
// What the status item shows: no take, a running take with its clock, a paused take at its
// elapsed time, or a take being saved. Follows from the control bar's phase and clock; a plain
// value, compared by case and payload (clocks by anchor and pauses).

#include "hud/ControlBarModel.h"
#include "recording/RecordingClock.h"

#include <optional>

namespace norvale {

struct StatusItemMode {
    enum class Case { recording, paused, idle, finalising };
    Case state = Case::idle;
    std::optional<RecordingClock> clock;   // recording only; may be absent there too
    double elapsedSeconds = 0;             // paused only: the recording time the pause began at

    static StatusItemMode recording(std::optional<RecordingClock> clock) { return {Case::recording, std::move(clock), 0}; }
    static StatusItemMode paused(double elapsed) { return {Case::paused, std::nullopt, elapsed}; }
    static StatusItemMode idle() { return {}; }
    static StatusItemMode finalising() { return {Case::finalising, std::nullopt, 0}; }

    bool isTakeRunning() const { return state == Case::recording || state == Case::paused; }
    friend bool operator==(const StatusItemMode&, const StatusItemMode&) = default;
};

// Countdown and picking show no take yet; a recording clock with an open last pause is paused.
StatusItemMode statusItemMode(const ControlBarPhase& phase, const std::optional<RecordingClock>& clock);

}  // namespace norvale
