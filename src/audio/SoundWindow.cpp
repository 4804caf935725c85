/*
 * Condenses the labels of one analysed window into a speech confidence and one confidence per
 * noise group. Labels are looked up in an inverted form of the group table, built once at first
 * use.
 */
#include "audio/SoundWindow.h"

#include <algorithm>
#include <cmath>

namespace norvale {

const std::map<std::string, NoiseGroup, std::less<>>& noiseGroupByClassifierLabel() {
    static const auto table = [] {
        std::map<std::string, NoiseGroup, std::less<>> t;
        for (const auto& [group, labels] : noiseGroupClassifierLabels()) {
            // `emplace` keeps the first group should a label be listed under two.
            for (const std::string& label : labels) t.emplace(label, group);
        }
        return t;
    }();
    return table;
}

SoundWindow SoundWindow::fromClassifications(const std::vector<SoundClassification>& classifications, double endTime) {
    SoundWindow window;
    window.endTime = endTime;
    const auto& table = noiseGroupByClassifierLabel();
    for (const SoundClassification& c : classifications) {
        // Skipped before the lookup; otherwise a NaN would enter its group at 0 as if it had been
        // reported.
        if (std::isnan(c.confidence)) continue;
        if (c.identifier == kSpeechLabel) {
            window.speechConfidence = std::max(window.speechConfidence, c.confidence);
            continue;
        }
        const auto it = table.find(c.identifier);
        if (it == table.end()) continue;
        // A new group starts at 0 and keeps its maximum: 0.7 then 0.3 stays 0.7.
        auto [slot, inserted] = window.groupConfidences.try_emplace(it->second, 0.0);
        slot->second = std::max(slot->second, c.confidence);
    }
    return window;
}

}  // namespace norvale
