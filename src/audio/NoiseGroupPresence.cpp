/*
 * Counts confident windows in a row for each noise group and picks the present one from those
 * streaks.
 */
#include "audio/NoiseGroupPresence.h"

namespace norvale {

void NoiseGroupPresence::update(const SoundWindow& window) {
    std::optional<NoiseGroup> winner;
    double winnerConfidence = 0;
    for (NoiseGroup group : allNoiseGroups()) {
        const auto it = window.groupConfidences.find(group);
        const double c = it == window.groupConfidences.end() ? 0.0 : it->second;
        int& streak = streaks[group];
        streak = c >= kConfident ? streak + 1 : 0;
        // The strict comparison leaves a tie with the earlier group. One window below the
        // threshold zeroes a streak, so that group stops being present at once.
        if (streak >= kWindowsInARow && (!winner || c > winnerConfidence)) {
            winner = group;
            winnerConfidence = c;
        }
    }
    present = winner;
}

}  // namespace norvale
