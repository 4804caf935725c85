#pragma once
// Reading a JSON-lines file back whole. Empty lines are skipped but counted; an undecodable
// last line without its newline (a write cut short) is dropped; any other undecodable line
// rejects the whole file.

#include "platform/core/Expected.h"
#include "platform/core/Json.h"
#include "session/JSONLError.h"

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace norvale {

template <class T>
using JSONLRead = platform::Expected<std::vector<T>, JSONLReadError>;

namespace detail {
// Calls `decodeLine` for every non-empty line, in file order, with whether it is the last
// piece; stops at the first line that fails and is not the last piece.
using LineDecoder = std::function<std::optional<platform::DecodingError>(const platform::Json&)>;
platform::Expected<void, JSONLReadError> forEachJSONLine(const std::filesystem::path& url, const LineDecoder& decodeLine);
}  // namespace detail

// `decode(json, path)` gives a platform::Decoded<T>.
template <class T, class Decode>
JSONLRead<T> readJSONLines(const std::filesystem::path& url, Decode decode) {
    std::vector<T> records;
    auto done = detail::forEachJSONLine(url, [&](const platform::Json& json) -> std::optional<platform::DecodingError> {
        auto record = decode(json, std::string());
        if (!record) return record.error();
        records.push_back(std::move(record).value());
        return std::nullopt;
    });
    if (!done) return platform::unexpected(done.error());
    return records;
}

template <class T>
JSONLRead<T> readJSONLines(const std::filesystem::path& url) {
    return readJSONLines<T>(url, [](const platform::Json& v, const std::string& path) { return T::fromJson(v, path); });
}

// For files a session may lack: a missing file gives no records silently; a file that cannot
// be read gives no records and one error line in the "render" category.
template <class T>
std::vector<T> readOptionalFile(const std::filesystem::path& url,
                                const std::function<JSONLRead<T>(const std::filesystem::path&)>& reader);

namespace detail {
bool optionalFileExists(const std::filesystem::path& url);
void logIgnoredFile(const std::filesystem::path& url, const JSONLReadError& error);
}  // namespace detail

template <class T>
std::vector<T> readOptionalFile(const std::filesystem::path& url,
                                const std::function<JSONLRead<T>(const std::filesystem::path&)>& reader) {
    if (!detail::optionalFileExists(url)) return {};
    auto records = reader(url);
    if (!records) {
        detail::logIgnoredFile(url, records.error());
        return {};
    }
    return std::move(records).value();
}

}  // namespace norvale
