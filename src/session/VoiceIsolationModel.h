/*
 * Converts the model choice to text and JSON and back. Writing has a text for either model, while
 * reading reports unknown text as a decoding error instead of falling back to a default.
 */
#pragma once
// Which voice-isolation model the microphone processing uses; stored by its text.

#include "platform/core/Json.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

enum class VoiceIsolationModel { highQualityVoice, voice };

// Kept by hand: a new enumerator has to be added here, with the array size, and in both text
// functions.
inline constexpr std::array<VoiceIsolationModel, 2> kAllVoiceIsolationModels = {VoiceIsolationModel::highQualityVoice,
                                                                                VoiceIsolationModel::voice};

inline std::string_view toText(VoiceIsolationModel model) {
    // Any value other than voice is written as "highQualityVoice", so a model added without its
    // own branch would read back as the wrong one.
    return model == VoiceIsolationModel::voice ? "voice" : "highQualityVoice";
}

// Exact, case-sensitive.
inline std::optional<VoiceIsolationModel> voiceIsolationModelFromText(std::string_view text) {
    if (text == "highQualityVoice") return VoiceIsolationModel::highQualityVoice;
    if (text == "voice") return VoiceIsolationModel::voice;
    return std::nullopt;
}

// Copied into a std::string, giving the JSON value its own text rather than a view.
inline platform::Json toJson(VoiceIsolationModel model) { return std::string(toText(model)); }

inline platform::Decoded<VoiceIsolationModel> readVoiceIsolationModel(const platform::Json& v, const std::string& path) {
    auto text = platform::readString(v, path);
    // Passes on the reader's own error, so a value that can't be read as a string is told apart
    // from an unknown model name.
    if (!text) return platform::unexpected(text.error());
    if (auto model = voiceIsolationModelFromText(*text)) return *model;
    return platform::unexpected(platform::dataCorrupted(path, "Cannot initialize VoiceIsolationModel from invalid String value " + *text));
}

}  // namespace norvale
