/*
 * Turns two sample streams into indicator changes. Samples become energy blocks, a block waits in
 * the pairer until the one with the same index arrives from the other stream, and each complete
 * pair is evaluated into a candidate that the hysteresis accepts or holds back. Sound windows
 * arrive separately and only update the present noise group and the last speech time, which the
 * next evaluation reads.
 */
#include "audio/NoiseMonitor.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

// Mean squares are floored here, at -100 dB, so the logarithm never sees zero.
constexpr double kEpsilon = 1e-10;

double levelDb(const std::optional<double>& meanSquare) {
    return meanSquare && *meanSquare > kEpsilon ? 10 * std::log10(*meanSquare) : NoiseMonitor::kSilenceDb;
}

}  // namespace

std::vector<NoiseMonitor::Change> NoiseMonitor::addRaw(const float* samples, int64_t count, double startTime,
                                                       double sampleRate) {
    return add(true, samples, count, startTime, sampleRate);
}

std::vector<NoiseMonitor::Change> NoiseMonitor::addProcessed(const float* samples, int64_t count, double startTime,
                                                             double sampleRate) {
    return add(false, samples, count, startTime, sampleRate);
}

std::vector<NoiseMonitor::Change> NoiseMonitor::add(bool isRaw, const float* samples, int64_t count, double startTime,
                                                    double sampleRate) {
    std::vector<EnergyBlock> blocks;
    (isRaw ? rawBlocks : processedBlocks).add(samples, count, blocks, startTime, sampleRate);
    std::vector<Change> changes;
    auto& mine = isRaw ? pairer.raw : pairer.processed;
    auto& theirs = isRaw ? pairer.processed : pairer.raw;
    for (const EnergyBlock& block : blocks) {
        pairer.noteIndex(block.index);
        const auto partner = theirs.find(block.index);
        if (partner == theirs.end()) {
            mine.insert_or_assign(block.index, block);
            continue;
        }
        // Copied before the erase, which destroys the stored block.
        const EnergyBlock other = partner->second;
        theirs.erase(partner);
        if (isRaw) evaluate(block, other, sampleRate, changes);
        else evaluate(other, block, sampleRate, changes);
    }
    return changes;
}

double NoiseMonitor::floorDb() const {
    if (rawLevels.isEmpty()) return kFloorCapDb;
    // A percentile of -70 dB gives a floor of -64 dB; one of -52 dB would give -46 dB and is
    // capped at -50 dB.
    return std::min(rawLevels.value() + kFloorMarginDb, kFloorCapDb);
}

void NoiseMonitor::evaluate(const EnergyBlock& raw, const EnergyBlock& processed, double sampleRate,
                            std::vector<Change>& changes) {
    const double minimumFrames = kMinimumBlockShare * static_cast<double>(BlockEnergyAccumulator::blockLength(sampleRate));
    // A pair with too few frames on either side is dropped whole, leaving the floor, the smoothed
    // levels and the hysteresis as they were.
    if (static_cast<double>(raw.frames) < minimumFrames || static_cast<double>(processed.frames) < minimumFrames) return;

    const double rawLevel = raw.frames > 0
        ? 10 * std::log10(std::max(raw.sumOfSquares / static_cast<double>(raw.frames), kEpsilon))
        : kSilenceDb;
    // Added before the floor is read, so the block counts towards the floor it is compared with.
    rawLevels.add(rawLevel);
    const double floor = floorDb();
    signalTracker.update(raw, processed, floor);

    const double t = static_cast<double>(raw.index + 1) * BlockEnergyAccumulator::kBlockSeconds;
    const double rawDb = levelDb(signalTracker.rawMeanSquare);
    const double procDb = levelDb(signalTracker.processedMeanSquare);

    std::optional<NoiseIndicator> candidate;
    const bool heard = lastSpeechTime && *lastSpeechTime + kSpeechRecentSeconds >= t;
    const bool quiet = procDb < kQuietProcessedDb;
    if (heard && quiet) {
        if (!machine.quietSpeechSince) machine.quietSpeechSince = t;
        // With the processed level at -45 dB, a raw level of -20 dB leaves a 25 dB gap and
        // proposes overwhelmed at once. A raw level of -35 dB leaves 10 dB, so too quiet is
        // proposed only after more than 3 s; until then the choice falls through to removing or
        // clean.
        if (rawDb - procDb > kOverwhelmedGapDb) candidate = NoiseIndicator::overwhelmed();
        else if (t - *machine.quietSpeechSince > kTooQuietAfterSeconds) candidate = NoiseIndicator::tooQuiet();
    } else {
        // Any block without recent speech, or with a loud enough processed signal, restarts the
        // too-quiet wait.
        machine.quietSpeechSince.reset();
    }
    if (!candidate) {
        candidate = rawDb > floor && signalTracker.attenuation > kRemovingAttenuationDb
                        ? NoiseIndicator::removing(presence.present)
                        : NoiseIndicator::clean();
    }
    if (auto switched = machine.hysteresis.update(*candidate, t)) changes.push_back(Change{*switched, t});
}

void NoiseMonitor::noteSoundWindow(const SoundWindow& window) {
    presence.update(window);
    if (window.speechConfidence >= kSpeechConfidence && std::isfinite(window.endTime)) {
        // The maximum keeps a window that arrives out of order from moving the speech time
        // backwards.
        lastSpeechTime = lastSpeechTime ? std::max(*lastSpeechTime, window.endTime) : window.endTime;
    }
}

}  // namespace norvale
