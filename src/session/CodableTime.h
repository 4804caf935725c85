#pragma once
// The JSON form of a media time and of a media time range in "edits.json": the raw value and
// timescale, with no rescaling, no reduction of the fraction and no flags. Records compare field
// by field, so 1/2 and 300/600 are different records for the same instant.

#include "platform/core/Json.h"
#include "platform/core/MediaTime.h"
#include "platform/core/TimeRange.h"

#include <cstdint>
#include <string>

namespace norvale {

struct CodableTime {
    int64_t value = 0;
    int32_t timescale = 0;

    constexpr CodableTime() = default;
    constexpr CodableTime(int64_t v, int32_t ts) : value(v), timescale(ts) {}
    // Invalid, indefinite and infinite times all become value 0 over timescale 0.
    explicit CodableTime(const platform::MediaTime& time);

    // A timescale of zero or less gives an invalid time; anything else a numeric one.
    platform::MediaTime mediaTime() const { return platform::MediaTime(value, timescale); }

    platform::Json toJson() const;
    // Both keys required and read as integers of the field's width; other keys are ignored.
    static platform::Decoded<CodableTime> fromJson(const platform::Json& json, const std::string& path = {});

    friend bool operator==(const CodableTime&, const CodableTime&) = default;
};

struct CodableTimeRange {
    CodableTime start;
    CodableTime duration;   // the range's length, not its end

    constexpr CodableTimeRange() = default;
    constexpr CodableTimeRange(CodableTime s, CodableTime d) : start(s), duration(d) {}
    explicit CodableTimeRange(const platform::TimeRange& range)
        : start(range.start), duration(range.duration) {}

    // Built from start and duration, so the duration survives even when the start is invalid.
    platform::TimeRange timeRange() const { return {start.mediaTime(), duration.mediaTime()}; }

    platform::Json toJson() const;
    static platform::Decoded<CodableTimeRange> fromJson(const platform::Json& json, const std::string& path = {});

    friend bool operator==(const CodableTimeRange&, const CodableTimeRange&) = default;
};

}  // namespace norvale

template <>
struct std::hash<norvale::CodableTime> {
    size_t operator()(const norvale::CodableTime& t) const noexcept {
        return std::hash<int64_t>()(t.value) * 31u + std::hash<int32_t>()(t.timescale);
    }
};

template <>
struct std::hash<norvale::CodableTimeRange> {
    size_t operator()(const norvale::CodableTimeRange& r) const noexcept {
        const std::hash<norvale::CodableTime> h;
        return h(r.start) * 31u + h(r.duration);
    }
};
