/*
 * Converts times and time ranges to JSON and back, carrying value and timescale across unchanged.
 * A range nests two time objects and reads each with the time decoder, passing on the first error
 * it meets.
 */
#include "session/CodableTime.h"

namespace norvale {

using platform::Json;

CodableTime::CodableTime(const platform::MediaTime& time) {
    // Otherwise the fields keep their initial zeros, which mediaTime() turns into an invalid time,
    // so an infinite time does not come back as infinite.
    if (time.isNumeric()) {
        value = time.value;
        timescale = time.timescale;
    }
}

Json CodableTime::toJson() const {
    return Json{{"timescale", timescale}, {"value", value}};
}

platform::Decoded<CodableTime> CodableTime::fromJson(const Json& json, const std::string& path) {
    auto object = platform::ObjectReader::make(json, path);
    if (!object) return platform::unexpected(object.error());
    auto value = object->requiredInt64("value");
    if (!value) return platform::unexpected(value.error());
    auto timescale = object->requiredInt32("timescale");
    if (!timescale) return platform::unexpected(timescale.error());
    // The timescale's sign is not checked: value 5 over timescale 0 decodes without error and
    // becomes invalid in mediaTime().
    return CodableTime(*value, *timescale);
}

Json CodableTimeRange::toJson() const {
    return Json{{"duration", duration.toJson()}, {"start", start.toJson()}};
}

platform::Decoded<CodableTimeRange> CodableTimeRange::fromJson(const Json& json, const std::string& path) {
    auto object = platform::ObjectReader::make(json, path);
    if (!object) return platform::unexpected(object.error());
    auto start = object->required<CodableTime>("start", [](const Json& v, const std::string& p) {
        return CodableTime::fromJson(v, p);
    });
    if (!start) return platform::unexpected(start.error());
    auto duration = object->required<CodableTime>("duration", [](const Json& v, const std::string& p) {
        return CodableTime::fromJson(v, p);
    });
    if (!duration) return platform::unexpected(duration.error());
    return CodableTimeRange(*start, *duration);
}

}  // namespace norvale
