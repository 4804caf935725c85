#pragma once
// Hash helpers for the session's value types, so values that compare equal hash alike.

#include "platform/core/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace norvale::detail {

inline size_t hashCombine(size_t seed, size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// +0.0 and −0.0 compare equal, so they must hash alike.
inline size_t hashDouble(double value) {
    const double normalized = value + 0.0;   // −0.0 + 0.0 is +0.0
    uint64_t bits = 0;
    std::memcpy(&bits, &normalized, sizeof bits);
    return std::hash<uint64_t>{}(bits);
}

// Callers pass the standardized rectangle, so rectangles covering the same area hash alike.
inline size_t hashRect(const platform::Rect& r) {
    size_t h = hashDouble(r.origin.x);
    h = hashCombine(h, hashDouble(r.origin.y));
    h = hashCombine(h, hashDouble(r.size.width));
    return hashCombine(h, hashDouble(r.size.height));
}

}  // namespace norvale::detail
