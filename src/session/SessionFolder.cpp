/*
 * Recognises the entries the app makes in a session folder, and reads and writes the folder's
 * whole JSON files. Writing encodes first and then replaces the file; reading loads all bytes and
 * then parses them. An error from any of these steps is wrapped in SessionFileError, whose variant
 * tells file, encoding and decoding failures apart, and description picks its wording by that
 * alternative.
 */
#include "session/SessionFolder.h"

#include "platform/media/MovieRewriter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace norvale {

std::string description(const SessionFileError& error) {
    // Only the file's name: the folder's path is private to the user and this text is logged.
    if (const auto* file = std::get_if<platform::FileError>(&error.error)) {
        // For a manifest that does not exist this gives the system's message, then the operation
        // and "session.json" in brackets.
        return std::string(std::strerror(file->code)) + " (" + file->operation + " " +
               std::filesystem::path(file->path).filename().string() + ")";
    }
    if (const auto* encoding = std::get_if<platform::EncodingError>(&error.error)) return platform::description(*encoding);
    // With the other two alternatives handled above, only the decoding error is left, so std::get
    // finds it.
    return platform::logDescription(std::get<platform::DecodingError>(error.error));
}

bool SessionFolder::isOwnFileName(std::string_view name) {
    static constexpr std::array kNames = {kManifestFileName, kScreenFileName,   kCameraFileName, kAudioFileName,
                                          kBubbleTrackFileName, kSpacesFileName, kNoiseFileName, kEditsFileName,
                                          kBubbleEditsFileName, kThumbnailFileName};
    static constexpr std::array kMovies = {kScreenFileName, kCameraFileName, kAudioFileName};
    // Written whole, through a temporary file beside them.
    static constexpr std::array kWholeFiles = {kManifestFileName, kEditsFileName, kBubbleEditsFileName, kThumbnailFileName};
    const auto any = [](const auto& names, const auto& test) { return std::any_of(names.begin(), names.end(), test); };
    // Exact names are tried first, then work files tied to a movie or to a whole file. The .jsonl
    // tracks match by exact name only, and a damaged copy counts only for edits.json. A new file
    // name has to join kNames, and also the list for the way it is written.
    return any(kNames, [&](std::string_view own) { return name == own; }) ||
           any(kMovies, [&](std::string_view movie) { return platform::isRepairWorkFileName(name, movie); }) ||
           any(kWholeFiles, [&](std::string_view file) { return platform::isAtomicWriteTemporaryName(name, file); }) ||
           platform::isDamagedCopyName(name, kEditsFileName);
}

platform::Expected<void, SessionFileError> SessionFolder::writeJsonFile(const std::filesystem::path& file,
                                                                        const platform::Json& value) {
    auto bytes = makeEncoder().encode(value);
    if (!bytes) return platform::unexpected(SessionFileError{bytes.error()});
    auto written = platform::writeFileAtomically(file, *bytes);
    if (!written) return platform::unexpected(SessionFileError{written.error()});
    return {};
}

platform::Expected<platform::Json, SessionFileError> SessionFolder::readJsonFile(const std::filesystem::path& file) {
    auto bytes = platform::readWholeFile(file);
    if (!bytes) return platform::unexpected(SessionFileError{bytes.error()});
    auto json = platform::parseJson(*bytes);
    if (!json) return platform::unexpected(SessionFileError{json.error()});
    return std::move(json).value();
}

}  // namespace norvale
