/*
 * Converts a noise state to and from a JSON object keyed by the case name. Both directions use
 * kCases: writing looks up the name for a case, and reading counts which of the names occur. Only
 * the removing case has content, a group's raw text under "_0", which passes through the
 * NoiseGroup lookups.
 */
#include "session/NoiseIndicator.h"

#include <array>
#include <utility>

namespace norvale {

using platform::Json;
using platform::unexpected;

namespace {

constexpr std::array<std::pair<const char*, NoiseIndicator::Case>, 4> kCases = {{
    {"clean", NoiseIndicator::Case::clean},
    {"removing", NoiseIndicator::Case::removing},
    {"overwhelmed", NoiseIndicator::Case::overwhelmed},
    {"tooQuiet", NoiseIndicator::Case::tooQuiet},
}};

const char* caseName(NoiseIndicator::Case c) {
    for (const auto& [name, value] : kCases) {
        if (value == c) return name;
    }
    return "clean";
}

}  // namespace

Json NoiseIndicator::toJson() const {
    Json payload = Json::object();
    // A removing state without a group leaves the payload as {}, which fromJson turns back into
    // removing().
    if (state == Case::removing && group) payload["_0"] = std::string(rawValue(*group));
    return Json{{caseName(state), std::move(payload)}};
}

platform::Decoded<NoiseIndicator> NoiseIndicator::fromJson(const Json& json, const std::string& path) {
    auto object = platform::ObjectReader::make(json, path);
    if (!object) return unexpected(object.error());
    const char* found = nullptr;
    Case which = Case::clean;
    int count = 0;
    for (const auto& [name, value] : kCases) {
        if (object->has(name)) {
            ++count;
            found = name;
            which = value;
        }
    }
    // Past this check found is not null: {} counts 0, an object with both "clean" and "removing"
    // counts 2, and both are refused.
    if (count != 1) {
        return unexpected(platform::DecodingError{platform::DecodingError::Kind::typeMismatch, path,
                                                  "Invalid number of keys found, expected one."});
    }
    auto payload = platform::ObjectReader::make(object->at(found), object->pathOf(found));
    if (!payload) return unexpected(payload.error());
    // The other cases still need a readable payload object, but nothing inside it is looked at.
    if (which != Case::removing) return NoiseIndicator{which, std::nullopt};

    auto raw = payload->optional<std::string>("_0", platform::readString);
    if (!raw) return unexpected(raw.error());
    if (!*raw) return removing();
    const auto group = noiseGroupFromRawValue(**raw);
    // An unknown group text fails the read instead of falling back to removing without a kind.
    if (!group) {
        return unexpected(platform::dataCorrupted(payload->pathOf("_0"),
                                                  "Cannot initialize NoiseGroup from invalid String value " + **raw));
    }
    return removing(group);
}

}  // namespace norvale
