#pragma once
// Small JSON helpers shared by the session's value types: numbers that are whole are written
// as JSON integers ("zoom": 1, not 1.0), and points, sizes and rectangles use the session
// files' array forms.

#include "platform/core/Geometry.h"
#include "platform/core/Json.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace norvale {

// A whole, exactly representable number becomes a JSON integer; anything else stays a double
// (non-finite values too, so that encoding the document refuses them).
inline platform::Json numberJson(double value) {
    constexpr double kMaxExact = 9007199254740992.0;   // 2^53
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= kMaxExact) {
        return static_cast<int64_t>(value);
    }
    return value;
}
inline platform::Json pointToJson(platform::Point p) {
    return platform::Json::array({numberJson(p.x), numberJson(p.y)});
}
inline platform::Json sizeToJson(platform::Size s) {
    return platform::Json::array({numberJson(s.width), numberJson(s.height)});
}
inline platform::Json rectToJson(const platform::Rect& r) {
    return platform::Json::array({pointToJson(r.origin), sizeToJson(r.size)});
}

// Reads an array whose every element goes through `read`; the path names the failing index.
template <class T, class Read>
platform::Decoded<std::vector<T>> readArray(const platform::Json& v, const std::string& path, Read read) {
    if (!v.is_array()) {
        return platform::unexpected(platform::typeMismatch(path, std::string("Array<Any> but found ") + v.type_name() + " instead"));
    }
    std::vector<T> out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        auto item = read(v[i], platform::joinPath(path, i));
        if (!item) return platform::unexpected(item.error());
        out.push_back(std::move(item).value());
    }
    return out;
}

}  // namespace norvale
