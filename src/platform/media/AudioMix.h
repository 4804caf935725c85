#pragma once
// Volume automation of a composition's sound: per track, linear gain ramps on the edited
// timeline; outside every ramp the gain is 1.

#include "platform/core/TimeRange.h"

#include <vector>

namespace norvale::platform {

struct VolumeRamp {
    float from = 1;
    float to = 1;
    TimeRange range;
    friend bool operator==(const VolumeRamp&, const VolumeRamp&) = default;
};

struct AudioMixInputParameters {
    int trackId = 0;
    std::vector<VolumeRamp> ramps;
    friend bool operator==(const AudioMixInputParameters&, const AudioMixInputParameters&) = default;
};

struct AudioMix {
    std::vector<AudioMixInputParameters> inputParameters;
    friend bool operator==(const AudioMix&, const AudioMix&) = default;
};

}  // namespace norvale::platform
