#pragma once
// One analysed window of the microphone: when it ends on the processor's timeline, how
// confident the analyzer is that someone speaks, and how strongly each kind of background
// noise is present (the highest confidence among the group's labels).

#include "audio/SoundClassification.h"
#include "session/NoiseGroup.h"

#include <map>
#include <vector>

namespace norvale {

struct SoundWindow {
    static constexpr const char* kSpeechLabel = "speech";

    double endTime = 0;                               // seconds
    std::map<NoiseGroup, double> groupConfidences;    // groups without a reported label are absent
    double speechConfidence = 0;

    // Labels that name no group are ignored, as are confidences that are not numbers.
    static SoundWindow fromClassifications(const std::vector<SoundClassification>& classifications, double endTime);

    friend bool operator==(const SoundWindow&, const SoundWindow&) = default;
};

// The classifier label table: every label of every noise group, mapped to its group.
const std::map<std::string, NoiseGroup, std::less<>>& noiseGroupByClassifierLabel();

}  // namespace norvale
