#pragma once
// The video codec of an exported movie, stored in the settings by its text. Header-only so the
// settings can use it without the export library.

#include <optional>
#include <string_view>

namespace norvale {

enum class ExportCodec { h264, hevc };

inline std::string_view toText(ExportCodec codec) { return codec == ExportCodec::hevc ? "hevc" : "h264"; }

// Exact, case-sensitive; any other text is no codec (the settings then read `h264`).
inline std::optional<ExportCodec> exportCodecFromText(std::string_view text) {
    if (text == "h264") return ExportCodec::h264;
    if (text == "hevc") return ExportCodec::hevc;
    return std::nullopt;
}

}  // namespace norvale
