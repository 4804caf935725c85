/*
 * Maps the control bar's phase to a status item mode; only the recording phase looks at the clock,
 * and a phase without a case ends as idle.
 */
#include "app/StatusItemMode.h"

namespace norvale {

StatusItemMode statusItemMode(const ControlBarPhase& phase, const std::optional<RecordingClock>& clock) {
    switch (phase.state) {
    case ControlBarPhase::Case::countdown:
    case ControlBarPhase::Case::picking: return StatusItemMode::idle();
    case ControlBarPhase::Case::finalising: return StatusItemMode::finalising();
    case ControlBarPhase::Case::recording:
        // Reading the clock at the open pause's start keeps the shown time fixed while the pause
        // lasts.
        if (clock && !clock->pauses.empty() && !clock->pauses.back().end)
            return StatusItemMode::paused(clock->elapsedSeconds(clock->pauses.back().start));
        return StatusItemMode::recording(clock);
    }
    return StatusItemMode::idle();
}

}  // namespace norvale
