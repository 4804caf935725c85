#pragma once
// One take's directory and the fixed names of every file in it, plus the one way whole JSON
// files of a session are written: the session encoder and an atomic replacement, so a reader
// sees the previous file or the new one, never a torn one. A plain value; it never creates the
// directory and applies no path standardisation.

#include "platform/core/AtomicFile.h"
#include "platform/core/Json.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace norvale {

// A failure to read or write one of the session's whole JSON files.
struct SessionFileError {
    std::variant<platform::FileError, platform::EncodingError, platform::DecodingError> error;

    bool isFileError() const { return std::holds_alternative<platform::FileError>(error); }
    bool isEncodingError() const { return std::holds_alternative<platform::EncodingError>(error); }
    bool isDecodingError() const { return std::holds_alternative<platform::DecodingError>(error); }
    friend bool operator==(const SessionFileError&, const SessionFileError&) = default;
};
// The error's description, for alerts and log lines; names the file but not its folder.
std::string description(const SessionFileError& error);

// Encodes JSON the way every whole file of a session is written: pretty printed, keys sorted,
// "/" unescaped; a non-finite number fails the whole value.
struct SessionEncoder {
    platform::Expected<std::string, platform::EncodingError> encode(const platform::Json& value) const {
        return platform::encodeJson(value);
    }
};

struct SessionFolder {
    static constexpr std::string_view kManifestFileName = "session.json";
    static constexpr std::string_view kScreenFileName = "screen.mov";
    static constexpr std::string_view kCameraFileName = "camera.mov";
    static constexpr std::string_view kAudioFileName = "audio.mov";
    static constexpr std::string_view kBubbleTrackFileName = "bubble.jsonl";
    static constexpr std::string_view kSpacesFileName = "spaces.jsonl";
    static constexpr std::string_view kNoiseFileName = "noise.jsonl";
    static constexpr std::string_view kEditsFileName = "edits.json";
    static constexpr std::string_view kBubbleEditsFileName = "bubble-edits.json";
    static constexpr std::string_view kThumbnailFileName = "thumbnail.jpg";

    std::filesystem::path url;   // the session's directory, exactly as given

    // The file of that name inside the folder.
    std::filesystem::path fileURL(std::string_view fileName) const { return url / fileName; }
    std::filesystem::path manifestURL() const { return fileURL(kManifestFileName); }
    std::filesystem::path screenURL() const { return fileURL(kScreenFileName); }
    std::filesystem::path cameraURL() const { return fileURL(kCameraFileName); }
    std::filesystem::path audioURL() const { return fileURL(kAudioFileName); }
    std::filesystem::path bubbleTrackURL() const { return fileURL(kBubbleTrackFileName); }
    std::filesystem::path spacesURL() const { return fileURL(kSpacesFileName); }
    std::filesystem::path noiseURL() const { return fileURL(kNoiseFileName); }
    std::filesystem::path editsURL() const { return fileURL(kEditsFileName); }
    std::filesystem::path bubbleEditsURL() const { return fileURL(kBubbleEditsFileName); }
    std::filesystem::path thumbnailURL() const { return fileURL(kThumbnailFileName); }

    // Whether `name` is an entry the app makes in a session folder: one of the names above, or a
    // hidden work file beside one of them (a whole file being written, a movie being repaired),
    // or the copy of damaged edits kept for the user. Everything else in a folder is not ours.
    static bool isOwnFileName(std::string_view name);

    // A new encoder with the session files' settings.
    static SessionEncoder makeEncoder() { return {}; }

    // Encodes `value` with a fresh session encoder and replaces `file` atomically. An encoding
    // failure writes nothing; a write failure leaves the previous file in place.
    static platform::Expected<void, SessionFileError> writeJsonFile(const std::filesystem::path& file,
                                                                    const platform::Json& value);
    // The file's bytes parsed as JSON; file errors and invalid JSON are returned as they are.
    static platform::Expected<platform::Json, SessionFileError> readJsonFile(const std::filesystem::path& file);

    // Same directory text, not merely the same directory: "a/b" and "a/b/" differ.
    friend bool operator==(const SessionFolder& a, const SessionFolder& b) { return a.url.native() == b.url.native(); }
};

}  // namespace norvale

template <>
struct std::hash<norvale::SessionFolder> {
    size_t operator()(const norvale::SessionFolder& f) const { return std::hash<std::string>{}(f.url.native()); }
};
