#include "session/SessionFolder.h"

#include <cstring>

namespace norvale {

std::string description(const SessionFileError& error) {
    // Only the file's name: the folder's path is private to the user and this text is logged.
    if (const auto* file = std::get_if<platform::FileError>(&error.error)) {
        return std::string(std::strerror(file->code)) + " (" + file->operation + " " +
               std::filesystem::path(file->path).filename().string() + ")";
    }
    if (const auto* encoding = std::get_if<platform::EncodingError>(&error.error)) return platform::description(*encoding);
    return platform::logDescription(std::get<platform::DecodingError>(error.error));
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
