#pragma once
// Exact rational media time: a 64-bit value over a 32-bit timescale, with flags for the
// invalid, indefinite and infinite times. Comparison is by the rational value, so 1/10 equals
// 60/600, while each time keeps the value and timescale it was made with.

#include <compare>
#include <cstdint>
#include <string>

namespace norvale::platform {

enum class RoundingMethod {
    halfAwayFromZero,   // the default of every conversion
    towardZero,
    awayFromZero,
    towardPositiveInfinity,
    towardNegativeInfinity,
};

struct MediaTime {
    static constexpr int32_t kPreferredTimescale = 600;

    enum Flags : uint32_t {
        kValid = 1u << 0,
        kHasBeenRounded = 1u << 1,
        kPositiveInfinity = 1u << 2,
        kNegativeInfinity = 1u << 3,
        kIndefinite = 1u << 4,
    };

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;

    constexpr MediaTime() = default;
    // A timescale of zero or less gives an invalid time.
    constexpr MediaTime(int64_t v, int32_t ts) : value(v), timescale(ts), flags(ts > 0 ? kValid : 0u) {
        if (ts <= 0) { value = 0; timescale = 0; }
    }

    static constexpr MediaTime invalid() { return MediaTime(); }
    static constexpr MediaTime zero() { return MediaTime(0, 1); }
    static MediaTime positiveInfinity();
    static MediaTime negativeInfinity();
    static MediaTime indefinite();
    // Seconds to a time at `timescale`, halves rounded away from zero; NaN gives invalid,
    // ±infinity the infinite times.
    static MediaTime fromSeconds(double seconds, int32_t timescale = kPreferredTimescale);
    static MediaTime fromNanoseconds(int64_t ns);

    bool isValid() const { return flags & kValid; }
    bool isIndefinite() const { return isValid() && (flags & kIndefinite); }
    bool isPositiveInfinity() const { return isValid() && (flags & kPositiveInfinity); }
    bool isNegativeInfinity() const { return isValid() && (flags & kNegativeInfinity); }
    // Valid, finite and not indefinite.
    bool isNumeric() const {
        return isValid() && !(flags & (kIndefinite | kPositiveInfinity | kNegativeInfinity));
    }

    // NaN for invalid and indefinite times, ±infinity for the infinite ones.
    double seconds() const;
    // Nanoseconds, halves away from zero; saturates at the int64 range. 0 for non-numeric times.
    int64_t nanoseconds() const;

    // The same instant at another timescale. Non-numeric times are returned unchanged.
    MediaTime convertScale(int32_t newTimescale, RoundingMethod method = RoundingMethod::halfAwayFromZero) const;
    // time * multiplier / divisor, exact where it fits, else rounded halves away from zero.
    MediaTime multipliedByRatio(int64_t multiplier, int64_t divisor) const;
    MediaTime multipliedBy(double factor) const;

    MediaTime operator+(const MediaTime& other) const;
    MediaTime operator-(const MediaTime& other) const;
    MediaTime operator-() const;
    MediaTime& operator+=(const MediaTime& other) { return *this = *this + other; }
    MediaTime& operator-=(const MediaTime& other) { return *this = *this - other; }

    // Total order: invalid < −∞ < numeric < +∞ < indefinite, as the platform orders them.
    friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b);
    friend bool operator==(const MediaTime& a, const MediaTime& b) { return (a <=> b) == 0; }
    // Field-by-field identity (value, timescale and flags), for records that keep the fraction.
    bool isIdenticalTo(const MediaTime& other) const {
        return value == other.value && timescale == other.timescale && flags == other.flags;
    }

    std::string debugDescription() const;
};

MediaTime min(const MediaTime& a, const MediaTime& b);
MediaTime max(const MediaTime& a, const MediaTime& b);

// Rounds the rational n/d to an integer with the given method. d must be > 0.
__int128 roundedDivide(__int128 n, __int128 d, RoundingMethod method);

}  // namespace norvale::platform
