// "edits.json": writing every field as it stands, and reading with repair through the same
// operations the editor uses.

#include "session/CodableTime.h"
#include "session/EditDecisionList.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace norvale {

using platform::Decoded;
using platform::Json;
using platform::MediaTime;
using platform::ObjectReader;
using platform::unexpected;

namespace {

// A float gain written as the shortest decimal that reads back as the same float, so 0.3f is
// stored as 0.3 and not as its widened double 0.30000001192092896.
double shortestDouble(float value) {
    // The shortest text of a finite float needs far fewer than 32 characters, so to_chars has room
    // for it.
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    // The plain widening is the fallback: from_chars leaves its target untouched when it cannot
    // parse the text.
    double widened = value;
    std::from_chars(buf, end, widened);
    return widened;
}

Decoded<float> readFloat(const Json& v, const std::string& path) {
    auto d = platform::readDouble(v, path);
    if (!d) return unexpected(d.error());
    // Tested before the cast, because converting a finite double beyond float's range is
    // undefined. A gain of 1e39 is refused here, while 0.1 passes and merely loses precision.
    if (std::fabs(*d) > std::numeric_limits<float>::max()) {
        return unexpected(platform::dataCorrupted(path, "Parsed JSON number does not fit in Float."));
    }
    return static_cast<float>(*d);
}

Decoded<CodableTime> readTime(const Json& v, const std::string& path) { return CodableTime::fromJson(v, path); }
// Serves both as the reader of a single "range" key and as the element reader for the array of
// cuts.
Decoded<CodableTimeRange> readRange(const Json& v, const std::string& path) {
    return CodableTimeRange::fromJson(v, path);
}

// Reads every element of an array with `read`; the first failure fails the whole array.
template <class T, class Read>
Decoded<std::vector<T>> readArray(const Json& v, const std::string& path, Read read) {
    if (!v.is_array()) return unexpected(platform::typeMismatch(path, "Array but found " + std::string(v.type_name()) + " instead"));
    std::vector<T> result;
    for (size_t i = 0; i < v.size(); ++i) {
        // The index becomes part of the path, so an error tells which element failed.
        auto element = read(v[i], platform::joinPath(path, i));
        if (!element) return unexpected(element.error());
        result.push_back(std::move(element).value());
    }
    return result;
}

Decoded<SuggestedCut> readSuggestedCut(const Json& v, const std::string& path) {
    auto object = ObjectReader::make(v, path);
    if (!object) return unexpected(object.error());
    auto range = object->required<CodableTimeRange>("range", readRange);
    if (!range) return unexpected(range.error());
    auto reason = object->requiredString("reason");
    if (!reason) return unexpected(reason.error());
    // One reason is known, so its text is checked and then replaced by the enumerator. toJson
    // writes the same word as a constant, so a further reason needs a change in both places.
    if (*reason != "offSpace") {
        return unexpected(platform::dataCorrupted(object->pathOf("reason"),
                                                  "Cannot initialize Reason from invalid String value " + *reason));
    }
    auto applied = object->requiredBool("applied");
    if (!applied) return unexpected(applied.error());
    return SuggestedCut{range->timeRange(), SuggestedCut::Reason::offSpace, *applied};
}

// The rate is taken as read, without a range check. fromJson hands it to setSpeed and does not
// store the decoded entry itself.
Decoded<SpeedRange> readSpeed(const Json& v, const std::string& path) {
    auto object = ObjectReader::make(v, path);
    if (!object) return unexpected(object.error());
    auto range = object->required<CodableTimeRange>("range", readRange);
    if (!range) return unexpected(range.error());
    auto rate = object->requiredDouble("rate");
    if (!rate) return unexpected(rate.error());
    return SpeedRange{range->timeRange(), *rate};
}

Decoded<VolumeAdjustment> readVolume(const Json& v, const std::string& path) {
    auto object = ObjectReader::make(v, path);
    if (!object) return unexpected(object.error());
    auto range = object->required<CodableTimeRange>("range", readRange);
    if (!range) return unexpected(range.error());
    // readFloat limits the gain to what a float can hold; whether it makes sense as a volume is
    // not examined here.
    auto gain = object->required<float>("gain", readFloat);
    if (!gain) return unexpected(gain.error());
    return VolumeAdjustment{range->timeRange(), *gain};
}

}  // namespace

Json EditDecisionList::toJson() const {
    // Starting from Json::array() makes an empty list come out as [] and not as null, which
    // readArray would refuse on the way back.
    Json cutsJson = Json::array();
    for (const auto& r : cuts) cutsJson.push_back(CodableTimeRange(r).toJson());
    Json suggestedJson = Json::array();
    // Applied suggestions stay here with their flag and are not folded into "cuts", so the file
    // still tells them from cuts made directly. allCuts() joins the two when the timeline is
    // derived.
    for (const auto& s : suggestedCuts) {
        suggestedJson.push_back({{"range", CodableTimeRange(s.range).toJson()}, {"reason", "offSpace"}, {"applied", s.applied}});
    }
    Json speedsJson = Json::array();
    for (const auto& s : speeds) speedsJson.push_back({{"range", CodableTimeRange(s.range).toJson()}, {"rate", s.rate}});
    Json volumesJson = Json::array();
    for (const auto& v : volumes) {
        volumesJson.push_back({{"range", CodableTimeRange(v.range).toJson()}, {"gain", shortestDouble(v.gain)}});
    }
    return Json{
        {"duration", CodableTime(duration).toJson()},
        {"trimIn", CodableTime(trimIn).toJson()},
        {"trimOut", CodableTime(trimOut).toJson()},
        {"cuts", std::move(cutsJson)},
        {"suggestedCuts", std::move(suggestedJson)},
        {"speeds", std::move(speedsJson)},
        {"showsSpeedIndicator", showsSpeedIndicator},
        {"volumes", std::move(volumesJson)},
    };
}

// Rebuilds the list in an order that matters: duration and suggestions go to the constructor, then
// come the trims, the cuts and lastly the speeds and volumes. The first error ends the reading,
// and the half-built list is dropped.
Decoded<EditDecisionList> EditDecisionList::fromJson(const Json& json) {
    auto object = ObjectReader::make(json, "");
    if (!object) return unexpected(object.error());

    auto duration = object->required<CodableTime>("duration", readTime);
    if (!duration) return unexpected(duration.error());
    auto suggested = object->required<std::vector<SuggestedCut>>("suggestedCuts", [](const Json& v, const std::string& p) {
        return readArray<SuggestedCut>(v, p, readSuggestedCut);
    });
    if (!suggested) return unexpected(suggested.error());

    // The constructor turns a non-numeric or non-positive duration into zero.
    EditDecisionList list(duration->mediaTime(), std::move(suggested).value());

    auto trimIn = object->required<CodableTime>("trimIn", readTime);
    if (!trimIn) return unexpected(trimIn.error());
    list.setTrimIn(trimIn->mediaTime());   // ignores a non-numeric time
    auto trimOut = object->required<CodableTime>("trimOut", readTime);
    if (!trimOut) return unexpected(trimOut.error());
    list.setTrimOut(trimOut->mediaTime());

    // Required even when there is nothing to cut: an empty array is accepted, a missing key is an
    // error.
    auto cuts = object->required<std::vector<CodableTimeRange>>("cuts", [](const Json& v, const std::string& p) {
        return readArray<CodableTimeRange>(v, p, readRange);
    });
    if (!cuts) return unexpected(cuts.error());
    std::vector<platform::TimeRange> cutRanges;
    for (const auto& c : *cuts) cutRanges.push_back(c.timeRange());
    // Both trims must be set by now, because the merge takes trimRange(). Merging earlier would
    // work with whatever range the constructor had left. The ranges from the file are not stored
    // as they came, so overlapping entries do not reach the timeline code unmerged.
    list.cuts = mergedRanges(std::move(cutRanges), list.trimRange());

    // The result has two layers: the outer one holds a decoding error, the inner one is empty when
    // the key is absent. A file without speeds is therefore accepted, while one malformed entry
    // fails the whole file.
    auto speeds = object->optional<std::vector<SpeedRange>>("speeds", [](const Json& v, const std::string& p) {
        return readArray<SpeedRange>(v, p, readSpeed);
    });
    if (!speeds) return unexpected(speeds.error());
    if (*speeds) {
        // In file order, so a later entry overrides an earlier one where they overlap.
        for (const SpeedRange& s : **speeds) list.setSpeed(s.rate, s.range);
    }

    auto indicator = object->optional<bool>("showsSpeedIndicator", platform::readBool);
    if (!indicator) return unexpected(indicator.error());
    // A file without this key shows the indicator; it takes a stored false to turn it off.
    list.showsSpeedIndicator = indicator->value_or(true);

    auto volumes = object->optional<std::vector<VolumeAdjustment>>("volumes", [](const Json& v, const std::string& p) {
        return readArray<VolumeAdjustment>(v, p, readVolume);
    });
    if (!volumes) return unexpected(volumes.error());
    if (*volumes) {
        // Replayed through the setter in file order, as the speeds are, so the list is built by
        // setVolume and not copied from the decoded array.
        for (const VolumeAdjustment& v : **volumes) list.setVolume(v.gain, v.range);
    }
    return list;
}

// Text that is not valid JSON returns the parser's error, before any key is looked at.
Decoded<EditDecisionList> EditDecisionList::decode(std::string_view text) {
    auto json = platform::parseJson(text);
    if (!json) return unexpected(json.error());
    return fromJson(*json);
}

}  // namespace norvale
