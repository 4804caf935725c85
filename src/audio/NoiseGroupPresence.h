#pragma once
// Which noise group counts as present: one heard with confidence 0.5 or more in at least two
// windows in a row (about 1.5 s of audio); among several, the most confident in the latest
// window, ties going to the group declared first.

#include "audio/SoundWindow.h"
#include "session/NoiseGroup.h"

#include <map>
#include <optional>

namespace norvale {

struct NoiseGroupPresence {
    static constexpr double kConfident = 0.5;
    static constexpr int kWindowsInARow = 2;

    std::map<NoiseGroup, int> streaks;   // consecutive confident windows per group
    std::optional<NoiseGroup> present;

    void update(const SoundWindow& window);

    friend bool operator==(const NoiseGroupPresence&, const NoiseGroupPresence&) = default;
};

}  // namespace norvale
