#pragma once
// One label of a sound analyzer's result and how confident the analyzer is of it (0...1).

#include <string>

namespace norvale {

struct SoundClassification {
    std::string identifier;
    double confidence = 0;
    friend bool operator==(const SoundClassification&, const SoundClassification&) = default;
};

}  // namespace norvale
