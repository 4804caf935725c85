/*
 * Reads, writes and hashes a capture source, whose variant index doubles as its kind. The kind
 * also indexes a text table, and that text becomes the one key around the payload in JSON. Reading
 * goes the other way: it looks for the table's keys, insists on a single match, then decodes the
 * payload under it.
 */
#include "session/CaptureSource.h"

#include "session/SessionJson.h"
#include "session/ValueHash.h"

#include <array>
#include <functional>

namespace norvale {

using platform::Decoded;
using platform::Json;
using platform::ObjectReader;
using platform::unexpected;

namespace {

// Indexed by Kind, so the order must match both the enum and the variant's alternatives:
// Kind::window is 2 and gives "window". Reordering one of them alone would store sources under the
// wrong key.
constexpr std::array<std::string_view, 4> kKindTexts = {"display", "region", "window", "space"};

}  // namespace

std::optional<uint32_t> CaptureSource::displayID() const {
    switch (kind()) {
    case Kind::display: return std::get<Display>(value).displayID;
    case Kind::region: return std::get<Region>(value).displayID;
    case Kind::space: return std::get<Space>(value).displayID;
    case Kind::window: break;
    }
    return std::nullopt;
}

std::optional<uint32_t> CaptureSource::windowID() const {
    if (const auto* w = std::get_if<Window>(&value)) return w->windowID;
    return std::nullopt;
}

std::optional<platform::Rect> CaptureSource::rect() const {
    if (const auto* r = std::get_if<Region>(&value)) return r->rect;
    return std::nullopt;
}

Json CaptureSource::toJson() const {
    Json payload = Json::object();
    switch (kind()) {
    case Kind::display: payload["displayID"] = std::get<Display>(value).displayID; break;
    case Kind::region:
        payload["displayID"] = std::get<Region>(value).displayID;
        payload["rect"] = rectToJson(std::get<Region>(value).rect);
        break;
    case Kind::window: payload["windowID"] = std::get<Window>(value).windowID; break;
    case Kind::space: payload["displayID"] = std::get<Space>(value).displayID; break;
    }
    Json out = Json::object();
    // Window 7, for example, becomes {"window":{"windowID":7}}.
    out[std::string(norvale::toText(kind()))] = std::move(payload);
    return out;
}

Decoded<CaptureSource> CaptureSource::fromJson(const Json& v, const std::string& path) {
    auto object = ObjectReader::make(v, path);
    if (!object) return unexpected(object.error());
    std::optional<Kind> found;
    // Matches are counted to the end of the table, so an object with both "display" and "window"
    // is refused, not read as whichever comes first. A count of one also guarantees that found is
    // set when it is dereferenced below.
    int count = 0;
    for (size_t i = 0; i < kKindTexts.size(); ++i) {
        if (object->has(std::string(kKindTexts[i]))) {
            found = static_cast<Kind>(i);
            ++count;
        }
    }
    if (count != 1) {
        return unexpected(platform::DecodingError{platform::DecodingError::Kind::typeMismatch, path,
                                                  "Invalid number of keys found, expected one."});
    }
    const std::string key(kKindTexts[static_cast<size_t>(*found)]);
    // The payload gets its own path, so its errors are reported under the case key.
    auto payload = ObjectReader::make(object->at(key), object->pathOf(key));
    if (!payload) return unexpected(payload.error());
    switch (*found) {
    case Kind::display: {
        auto id = payload->requiredUInt32("displayID");
        if (!id) return unexpected(id.error());
        return CaptureSource::display(*id);
    }
    case Kind::region: {
        auto id = payload->requiredUInt32("displayID");
        if (!id) return unexpected(id.error());
        auto rect = payload->required<platform::Rect>("rect", platform::readRect);
        if (!rect) return unexpected(rect.error());
        // The rectangle is passed on as read; standardizing is left to comparison and hashing.
        return CaptureSource::region(*id, *rect);
    }
    case Kind::window: {
        auto id = payload->requiredUInt32("windowID");
        if (!id) return unexpected(id.error());
        return CaptureSource::window(*id);
    }
    case Kind::space: {
        auto id = payload->requiredUInt32("displayID");
        if (!id) return unexpected(id.error());
        return CaptureSource::space(*id);
    }
    }
    return unexpected(platform::dataCorrupted(path, "Unknown capture source."));
}

// There is no bounds check, so kind must be one of the declared enumerators.
std::string_view toText(CaptureSource::Kind kind) { return kKindTexts[static_cast<size_t>(kind)]; }

std::optional<CaptureSource::Kind> captureSourceKindFromText(std::string_view text) {
    for (size_t i = 0; i < kKindTexts.size(); ++i) {
        if (kKindTexts[i] == text) return static_cast<CaptureSource::Kind>(i);
    }
    return std::nullopt;
}

Json toJson(CaptureSource::Kind kind) { return std::string(toText(kind)); }

// Takes a bare string such as "region", not the keyed object that CaptureSource::fromJson reads. A
// value that is no string fails in readString; an unknown word fails here.
Decoded<CaptureSource::Kind> readCaptureSourceKind(const Json& v, const std::string& path) {
    auto text = platform::readString(v, path);
    if (!text) return unexpected(text.error());
    auto kind = captureSourceKindFromText(*text);
    if (!kind) {
        return unexpected(platform::dataCorrupted(path, "Cannot initialize Kind from invalid String value " + *text));
    }
    return *kind;
}

size_t hashValue(const CaptureSource& source) {
    // Starting from the case index makes display 1, window 1 and space 1 feed different numbers
    // into the hash, although their payloads hold the same one.
    size_t h = std::hash<size_t>{}(source.value.index());
    switch (source.kind()) {
    case CaptureSource::Kind::display:
    case CaptureSource::Kind::space:
        // displayID() has a value for both of these kinds, so it can be dereferenced.
        return detail::hashCombine(h, std::hash<uint32_t>{}(*source.displayID()));
    case CaptureSource::Kind::window:
        return detail::hashCombine(h, std::hash<uint32_t>{}(*source.windowID()));
    case CaptureSource::Kind::region:
        h = detail::hashCombine(h, std::hash<uint32_t>{}(*source.displayID()));
        // Region equality ignores which way round a rectangle is stored, so the hash must do the
        // same.
        return detail::hashCombine(h, detail::hashRect(source.rect()->standardized()));
    }
    return h;
}

}  // namespace norvale
