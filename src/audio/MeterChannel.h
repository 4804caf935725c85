#pragma once
// A lock-free ring of the 64 latest meter readings of one signal, each stamped with the host
// time from which it is current. Exactly one thread writes (the real-time thread for the raw
// signal, the processing queue for the processed one); any thread reads without blocking it,
// skipping a slot that is being written thanks to its even/odd sequence number.

#include "audio/MeterReading.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace norvale {

class MeterChannel {
public:
    static constexpr int kSlots = 64;
    // A reading due longer ago than this is stale, and the channel reads as silence.
    static constexpr uint64_t kStaleAfterNs = 1'000'000'000;

    MeterChannel() = default;
    MeterChannel(const MeterChannel&) = delete;
    MeterChannel& operator=(const MeterChannel&) = delete;

    // Single writer. A due time of 0 (the empty-slot mark) is stored as 1.
    void publish(const MeterReading& reading, uint64_t dueNs);
    // Any thread: the newest reading due at or before `nowNs`, or silence when there is none
    // or it is stale.
    MeterReading reading(uint64_t nowNs) const;
    // Empties every slot; only while no writer runs.
    void reset();

private:
    std::array<std::atomic<uint64_t>, kSlots> m_sequences{};
    std::array<std::atomic<uint64_t>, kSlots> m_dueTimes{};
    std::array<std::atomic<uint64_t>, kSlots> m_packedReadings{};
    std::atomic<int> m_next{0};   // written by the single writer only
};

}  // namespace norvale
