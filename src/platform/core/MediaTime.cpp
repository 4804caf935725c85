/*
 * Does rational time arithmetic on a value over a timescale, with flags for infinite, indefinite
 * and rounded times. Operations settle the special kinds first, then compute in 128 bits so that
 * intermediate products fit. makeChecked narrows results back to 64 bits and turns overflow into
 * an infinity. The rounded flag carries over from the operands, so a result shows that precision
 * was lost earlier.
 */
#include "platform/core/MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace norvale::platform {

namespace {

constexpr __int128 kInt64Max = std::numeric_limits<int64_t>::max();
constexpr __int128 kInt64Min = std::numeric_limits<int64_t>::min();

MediaTime withFlags(uint32_t extra) {
    MediaTime t(0, 1);
    t.flags |= extra;
    return t;
}

// Rank of the kinds of time in the platform's total order.
int rank(const MediaTime& t) {
    if (!t.isValid()) return 0;
    if (t.isNegativeInfinity()) return 1;
    if (t.isPositiveInfinity()) return 3;
    if (t.isIndefinite()) return 4;
    return 2;
}

// The timescale must already be positive and fit 32 bits; only the value is range-checked here.
MediaTime makeChecked(__int128 value, int32_t timescale, bool rounded) {
    if (value > kInt64Max) return MediaTime::positiveInfinity();
    if (value < kInt64Min) return MediaTime::negativeInfinity();
    MediaTime t(static_cast<int64_t>(value), timescale);
    if (rounded) t.flags |= MediaTime::kHasBeenRounded;
    return t;
}

// Adds two numeric times exactly where the common timescale fits 32 bits.
MediaTime addNumeric(const MediaTime& a, const MediaTime& b) {
    if (a.timescale == b.timescale) {
        return makeChecked(static_cast<__int128>(a.value) + b.value, a.timescale,
                           (a.flags | b.flags) & MediaTime::kHasBeenRounded);
    }
    // 1/24 + 1/30 has the common timescale 120, giving 5/120 + 4/120 = 9/120 with no rounding.
    const int64_t lcm = std::lcm(static_cast<int64_t>(a.timescale), static_cast<int64_t>(b.timescale));
    if (lcm <= std::numeric_limits<int32_t>::max()) {
        const __int128 va = static_cast<__int128>(a.value) * (lcm / a.timescale);
        const __int128 vb = static_cast<__int128>(b.value) * (lcm / b.timescale);
        return makeChecked(va + vb, static_cast<int32_t>(lcm), (a.flags | b.flags) & MediaTime::kHasBeenRounded);
    }
    // The common timescale is too large, as with 44100 and 1000000000, so both go to the finer of
    // the two and the sum is marked rounded.
    const int32_t ts = std::max(a.timescale, b.timescale);
    const MediaTime ca = a.convertScale(ts);
    const MediaTime cb = b.convertScale(ts);
    MediaTime r = makeChecked(static_cast<__int128>(ca.value) + cb.value, ts, true);
    return r;
}

}  // namespace

// Needs d > 0, since the sign is taken from n alone. For -7 / 2 the quotient is -3 with remainder
// -1: towardNegativeInfinity gives -4, towardPositiveInfinity -3, and halfAwayFromZero -4 because
// twice the remainder reaches 2.
__int128 roundedDivide(__int128 n, __int128 d, RoundingMethod method) {
    __int128 q = n / d;   // truncates toward zero
    const __int128 r = n % d;
    if (r == 0) return q;
    const bool negative = (n < 0);
    switch (method) {
    case RoundingMethod::towardZero:
        return q;
    case RoundingMethod::awayFromZero:
        return negative ? q - 1 : q + 1;
    case RoundingMethod::towardPositiveInfinity:
        return negative ? q : q + 1;
    case RoundingMethod::towardNegativeInfinity:
        return negative ? q - 1 : q;
    case RoundingMethod::halfAwayFromZero: {
        const __int128 twice = (r < 0 ? -r : r) * 2;
        if (twice >= d) return negative ? q - 1 : q + 1;
        return q;
    }
    }
    return q;
}

MediaTime MediaTime::positiveInfinity() { return withFlags(kPositiveInfinity); }
MediaTime MediaTime::negativeInfinity() { return withFlags(kNegativeInfinity); }
MediaTime MediaTime::indefinite() { return withFlags(kIndefinite); }

// Rounds to the nearest tick: 1.5 s at 600 gives 900/600. NaN or a timescale below 1 gives an
// invalid time.
MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale) {
    if (std::isnan(seconds) || timescale <= 0) return invalid();
    if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
    const long double scaled = static_cast<long double>(seconds) * timescale;
    // Checked before llround, whose result is unspecified outside the 64-bit range.
    if (scaled >= 9.2233720368547758e18L) return positiveInfinity();
    if (scaled <= -9.2233720368547758e18L) return negativeInfinity();
    return MediaTime(static_cast<int64_t>(std::llround(scaled)), timescale);
}

MediaTime MediaTime::fromNanoseconds(int64_t ns) {
    return MediaTime(ns, 1'000'000'000);
}

double MediaTime::seconds() const {
    if (!isValid() || isIndefinite()) return std::numeric_limits<double>::quiet_NaN();
    if (isPositiveInfinity()) return std::numeric_limits<double>::infinity();
    if (isNegativeInfinity()) return -std::numeric_limits<double>::infinity();
    return static_cast<double>(static_cast<long double>(value) / timescale);
}

// Returns 0 for times that are not numeric, so callers who must tell them from a real zero check
// isNumeric first. 1/24 s gives 41666667; values out of range stop at the 64-bit limits.
int64_t MediaTime::nanoseconds() const {
    if (!isNumeric()) return 0;
    const __int128 n = roundedDivide(static_cast<__int128>(value) * 1'000'000'000, timescale,
                                     RoundingMethod::halfAwayFromZero);
    if (n > kInt64Max) return std::numeric_limits<int64_t>::max();
    if (n < kInt64Min) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(n);
}

MediaTime MediaTime::convertScale(int32_t newTimescale, RoundingMethod method) const {
    if (!isNumeric()) return *this;
    if (newTimescale <= 0) return invalid();
    if (newTimescale == timescale) return *this;
    const __int128 n = static_cast<__int128>(value) * newTimescale;
    const __int128 v = roundedDivide(n, timescale, method);
    // 1/30 converts to 20/600 exactly, but to 33/1000 with a remainder and so is marked. A mark
    // already present stays even when this step is exact.
    const bool rounded = (n % timescale) != 0 || (flags & kHasBeenRounded);
    return makeChecked(v, newTimescale, rounded);
}

// Tries the exact forms before rounding. Half of 10/600 is 5/600; half of 1/30 becomes 1/60 by
// widening the timescale; a third of 100/1000000000 would need a timescale beyond 32 bits, so it
// rounds to 33/1000000000.
MediaTime MediaTime::multipliedByRatio(int64_t multiplier, int64_t divisor) const {
    if (!isValid() || divisor == 0) return invalid();
    if (!isNumeric()) {
        // Indefinite stays indefinite, and an infinity times zero gives zero.
        if (isIndefinite() || multiplier == 0) return isIndefinite() ? *this : zero();
        const bool flip = (multiplier < 0) != (divisor < 0);
        if (!flip) return *this;
        return isPositiveInfinity() ? negativeInfinity() : positiveInfinity();
    }
    __int128 num = static_cast<__int128>(value) * multiplier;
    __int128 den = divisor;
    // roundedDivide needs a positive divisor, so the sign moves to the numerator.
    if (den < 0) { num = -num; den = -den; }
    // Keep the timescale when the division is exact; otherwise fold the divisor into it.
    if (num % den == 0) return makeChecked(num / den, timescale, flags & kHasBeenRounded);
    const __int128 wideScale = static_cast<__int128>(timescale) * den;
    if (wideScale <= std::numeric_limits<int32_t>::max()) {
        return makeChecked(num, static_cast<int32_t>(wideScale), flags & kHasBeenRounded);
    }
    return makeChecked(roundedDivide(num, den, RoundingMethod::halfAwayFromZero), timescale, true);
}

MediaTime MediaTime::multipliedBy(double factor) const {
    // For these times only the factor's sign matters, not its size.
    if (!isNumeric()) return multipliedByRatio(factor < 0 ? -1 : 1, 1);
    if (!std::isfinite(factor)) return invalid();
    const long double v = static_cast<long double>(value) * factor;
    if (v >= 9.2233720368547758e18L) return positiveInfinity();
    if (v <= -9.2233720368547758e18L) return negativeInfinity();
    MediaTime t(static_cast<int64_t>(std::llround(v)), timescale);
    // Marked even when the product is whole, because it went through floating point. 3/10 times
    // 0.5 is 1.5 ticks and becomes 2/10.
    t.flags |= kHasBeenRounded;
    return t;
}

MediaTime MediaTime::operator+(const MediaTime& other) const {
    // Order matters: invalid beats indefinite, which beats the infinities. Opposite infinities
    // have no sum and give invalid.
    if (!isValid() || !other.isValid()) return invalid();
    if (isIndefinite() || other.isIndefinite()) return indefinite();
    const bool pos = isPositiveInfinity() || other.isPositiveInfinity();
    const bool neg = isNegativeInfinity() || other.isNegativeInfinity();
    if (pos && neg) return invalid();
    if (pos) return positiveInfinity();
    if (neg) return negativeInfinity();
    return addNumeric(*this, other);
}

MediaTime MediaTime::operator-() const {
    if (!isValid() || isIndefinite()) return *this;
    if (isPositiveInfinity()) return negativeInfinity();
    if (isNegativeInfinity()) return positiveInfinity();
    // The lowest 64-bit value has no positive counterpart, so negating it would overflow.
    if (value == std::numeric_limits<int64_t>::min()) return positiveInfinity();
    MediaTime t(-value, timescale);
    t.flags = flags;
    return t;
}

MediaTime MediaTime::operator-(const MediaTime& other) const { return *this + (-other); }

// Orders invalid, negative infinity, numbers, positive infinity, indefinite. Numbers are compared
// by cross-multiplying, so 1/2 and 300/600 are equal although their fields differ.
std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra <=> rb;
    if (ra != 2) return std::strong_ordering::equal;
    const __int128 l = static_cast<__int128>(a.value) * b.timescale;
    const __int128 r = static_cast<__int128>(b.value) * a.timescale;
    return l <=> r;
}

// On a tie both return a, which decides the timescale the caller gets.
MediaTime min(const MediaTime& a, const MediaTime& b) { return b < a ? b : a; }
MediaTime max(const MediaTime& a, const MediaTime& b) { return b > a ? b : a; }

std::string MediaTime::debugDescription() const {
    if (!isValid()) return "invalid";
    if (isIndefinite()) return "indefinite";
    if (isPositiveInfinity()) return "+infinity";
    if (isNegativeInfinity()) return "-infinity";
    return std::to_string(value) + "/" + std::to_string(timescale);
}

}  // namespace norvale::platform
