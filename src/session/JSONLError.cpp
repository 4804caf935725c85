/*
 * Words read failures for people, naming just the file and not its folder.
 */
#include "session/JSONLError.h"

#include <cstring>

namespace norvale {

std::string description(const JSONLError& error) {
    return "Line " + std::to_string(error.line) + " of " + error.url.filename().string() + " couldn’t be read.";
}

std::string description(const JSONLReadError& error) {
    if (const auto* line = std::get_if<JSONLError>(&error)) return description(*line);
    // The variant has two alternatives, so this one is left. Its code is read as an errno value.
    const auto& file = std::get<platform::FileError>(error);
    return "The file “" + std::filesystem::path(file.path).filename().string() + "” couldn’t be read: " +
           std::strerror(file.code);
}

}  // namespace norvale
