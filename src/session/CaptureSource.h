#pragma once
// What a take records: a whole display, a region of a display, one window, or the virtual
// desktop current on a display, named by display (RandR monitor) and window numbers.
// A plain value: compared, hashed and stored in "session.json" as a one-key JSON object.

#include "platform/core/Geometry.h"
#include "platform/core/Json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace norvale {

struct CaptureSource {
    // The four kinds without their payloads; the order is the case number used in hashing.
    enum class Kind { display, region, window, space };

    // The payloads carry no member initialisers: a nested initialiser would be needed before
    // CaptureSource is complete (for the variant's default constructor). Build them with {}.
    struct Display {
        uint32_t displayID;
        friend bool operator==(const Display&, const Display&) = default;
    };
    struct Region {
        uint32_t displayID;
        platform::Rect rect;   // points relative to the display, origin at its top-left corner
        // Rectangles that cover the same area compare equal, whichever way round they are stored.
        friend bool operator==(const Region& a, const Region& b) {
            return a.displayID == b.displayID && a.rect.standardized() == b.rect.standardized();
        }
    };
    struct Window {
        uint32_t windowID;
        friend bool operator==(const Window&, const Window&) = default;
    };
    struct Space {
        uint32_t displayID;
        friend bool operator==(const Space&, const Space&) = default;
    };

    std::variant<Display, Region, Window, Space> value{Display{0}};

    static CaptureSource display(uint32_t displayID) { return {Display{displayID}}; }
    static CaptureSource region(uint32_t displayID, platform::Rect rect) { return {Region{displayID, rect}}; }
    static CaptureSource window(uint32_t windowID) { return {Window{windowID}}; }
    static CaptureSource space(uint32_t displayID) { return {Space{displayID}}; }

    Kind kind() const { return static_cast<Kind>(value.index()); }
    // The display of a display, region or Space source; none for a window.
    std::optional<uint32_t> displayID() const;
    // The window of a window source.
    std::optional<uint32_t> windowID() const;
    // The rectangle of a region source, as stored.
    std::optional<platform::Rect> rect() const;

    // {"display":{"displayID":1}}, {"region":{"displayID":1,"rect":[[x,y],[w,h]]}}, …
    platform::Json toJson() const;
    // Exactly one of the four case keys (other keys are ignored); its payload keys are required.
    static platform::Decoded<CaptureSource> fromJson(const platform::Json& v, const std::string& path = {});

    friend bool operator==(const CaptureSource&, const CaptureSource&) = default;
};

std::string_view toText(CaptureSource::Kind kind);
// Exact, case-sensitive match of "display", "region", "window" or "space".
std::optional<CaptureSource::Kind> captureSourceKindFromText(std::string_view text);
platform::Json toJson(CaptureSource::Kind kind);
platform::Decoded<CaptureSource::Kind> readCaptureSourceKind(const platform::Json& v, const std::string& path);

size_t hashValue(const CaptureSource& source);

}  // namespace norvale

template <>
struct std::hash<norvale::CaptureSource> {
    size_t operator()(const norvale::CaptureSource& s) const { return norvale::hashValue(s); }
};
