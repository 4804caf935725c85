#pragma once
// The error for a damaged line of a JSON-lines file, and what reading such a file can fail with.

#include "platform/core/AtomicFile.h"
#include "platform/core/Json.h"

#include <filesystem>
#include <string>
#include <variant>

namespace norvale {

struct JSONLError {
    std::filesystem::path url;            // the file that was read
    int line = 0;                         // the damaged line, from 1
    platform::DecodingError underlying;   // why that line did not decode
    friend bool operator==(const JSONLError&, const JSONLError&) = default;
};
// "Line <n> of <file name> couldn’t be read."
std::string description(const JSONLError& error);

// Reading a whole file fails with the file system's error or with a damaged line.
using JSONLReadError = std::variant<platform::FileError, JSONLError>;
std::string description(const JSONLReadError& error);

}  // namespace norvale
