#pragma once
// Where the control bar's meter reads the microphone's levels; implemented by the live
// microphone. Called on the GUI thread several times a second; never blocks.

#include "audio/AudioLevels.h"

namespace norvale {

class LevelsSource {
public:
    virtual ~LevelsSource() = default;
    virtual AudioLevels currentLevels() = 0;
};

}  // namespace norvale
