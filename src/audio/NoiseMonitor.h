#pragma once
// Decides ten times a second what the live noise indicator says: clean, noise being removed
// (of a recognised kind or none), a speaker overwhelmed by noise, or a speaker too quiet. It
// pairs 0.1 s energy blocks of the raw and the voice-isolated signal that cover the same time,
// keeps a running noise floor of the raw signal, listens to the sound classifier's windows for
// speech and noise kinds, and smooths its decisions through a hysteresis. A plain value owned by
// the audio processor and used only on its queue.

#include "audio/BlockEnergyAccumulator.h"
#include "audio/BlockPairer.h"
#include "audio/NoiseGroupPresence.h"
#include "audio/NoiseHysteresis.h"
#include "audio/NoiseSignalTracker.h"
#include "audio/PercentileTracker.h"
#include "audio/SoundWindow.h"
#include "session/NoiseIndicator.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace norvale {

struct NoiseStateMachine {
    NoiseHysteresis hysteresis;
    std::optional<double> quietSpeechSince;   // the speaker heard while the processed signal stayed quiet
    friend bool operator==(const NoiseStateMachine&, const NoiseStateMachine&) = default;
};

class NoiseMonitor {
public:
    struct Change {
        NoiseIndicator state;
        double time = 0;   // seconds: the end of the block that caused it
        friend bool operator==(const Change&, const Change&) = default;
    };

    // Constants of the decision, in dB and seconds.
    static constexpr double kFloorCapDb = -50;
    static constexpr double kFloorMarginDb = 6;
    static constexpr double kSilenceDb = -100;
    static constexpr double kSpeechRecentSeconds = 1.0;
    static constexpr double kQuietProcessedDb = -40;
    static constexpr double kOverwhelmedGapDb = 20;
    static constexpr double kTooQuietAfterSeconds = 3.0;
    static constexpr double kRemovingAttenuationDb = 6.0;
    static constexpr double kSpeechConfidence = 0.5;
    static constexpr double kMinimumBlockShare = 0.9;

    // Raw and processed samples with the time of their first sample (s) on the processor's
    // timeline; each returns the changes it decided, in time order.
    std::vector<Change> addRaw(const float* samples, int64_t count, double startTime, double sampleRate);
    std::vector<Change> addProcessed(const float* samples, int64_t count, double startTime, double sampleRate);
    void noteSoundWindow(const SoundWindow& window);

    const NoiseIndicator& state() const { return machine.hysteresis.state; }
    // The running noise floor: the 10th percentile of the recent raw block levels + 6 dB,
    // at most -50 dB.
    double floorDb() const;

    BlockEnergyAccumulator rawBlocks;
    BlockEnergyAccumulator processedBlocks;
    BlockPairer pairer;
    NoiseSignalTracker signalTracker;   // not "signals": Qt reserves that word
    PercentileTracker rawLevels{300, 0.1};
    NoiseGroupPresence presence;
    NoiseStateMachine machine;
    std::optional<double> lastSpeechTime;

private:
    std::vector<Change> add(bool isRaw, const float* samples, int64_t count, double startTime, double sampleRate);
    void evaluate(const EnergyBlock& raw, const EnergyBlock& processed, double sampleRate, std::vector<Change>& changes);
};

}  // namespace norvale
