/*
 * Writes readings into slots in turn and lets a reader choose the one that became due last. Each
 * write raises the slot's sequence number by two, and it is odd in between, so a reader can tell a
 * finished slot from a half-written one.
 */
#include "audio/MeterChannel.h"

namespace norvale {

// Sequentially consistent atomics throughout: the cost is a few fences per 10 ms of audio, and
// the seqlock needs no subtler argument.

void MeterChannel::publish(const MeterReading& reading, uint64_t dueNs) {
    const int index = m_next.load();
    m_next.store((index + 1) % kSlots);
    const uint64_t sequence = m_sequences[index].load();
    m_sequences[index].store(sequence + 1);
    m_dueTimes[index].store(dueNs == 0 ? 1 : dueNs);
    m_packedReadings[index].store(packMeterReading(reading));
    m_sequences[index].store(sequence + 2);
}

MeterReading MeterChannel::reading(uint64_t nowNs) const {
    int best = -1;
    uint64_t bestDue = 0;
    uint64_t bestPacked = 0;
    for (int i = 0; i < kSlots; ++i) {
        const uint64_t before = m_sequences[i].load();
        if (before & 1u) continue;
        const uint64_t due = m_dueTimes[i].load();
        const uint64_t packed = m_packedReadings[i].load();
        // A changed number means a write came in between, so the time and the reading may not
        // belong together.
        if (m_sequences[i].load() != before) continue;
        // Readings can be published ahead of their time; they stay hidden until then.
        if (due == 0 || due > nowNs) continue;
        if (best < 0 || due > bestDue) {
            best = i;
            bestDue = due;
            bestPacked = packed;
        }
    }
    // bestDue is never later than nowNs, so the subtraction cannot wrap.
    if (best < 0 || nowNs - bestDue > kStaleAfterNs) return MeterReading::silent();
    return unpackMeterReading(bestPacked);
}

void MeterChannel::reset() {
    const uint64_t silent = packMeterReading(MeterReading::silent());
    for (int i = 0; i < kSlots; ++i) {
        const uint64_t sequence = m_sequences[i].load();
        // Numbers go on counting instead of returning to 0, so a reader in the middle of a slot
        // notices the reset.
        m_sequences[i].store(sequence + 1);
        m_dueTimes[i].store(0);
        m_packedReadings[i].store(silent);
        m_sequences[i].store(sequence + 2);
    }
    m_next.store(0);
}

}  // namespace norvale
