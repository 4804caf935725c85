#pragma once
// JSON over nlohmann/json, with the rules the session files need: sorted keys (nlohmann's
// std::map objects), pretty output with "/" unescaped, refusal of non-finite numbers when
// encoding, strict integer reads, strict ISO-8601 dates with whole seconds, Base64 data, and
// typed decoding errors that carry the path of the value that failed.

#include "platform/core/Expected.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::platform {

using Json = nlohmann::json;

struct DecodingError {
    enum class Kind { keyNotFound, typeMismatch, valueNotFound, dataCorrupted };
    Kind kind = Kind::dataCorrupted;
    std::string codingPath;        // "pauses[2].start"
    std::string debugDescription;  // what was wrong, for logs
    friend bool operator==(const DecodingError&, const DecodingError&) = default;
};
// The user's words for a decoding error.
std::string description(const DecodingError& error);
// "<description> (<path>: <debug description>)", for log lines.
std::string logDescription(const DecodingError& error);

struct EncodingError {
    std::string codingPath;
    std::string debugDescription;
    friend bool operator==(const EncodingError&, const EncodingError&) = default;
};
std::string description(const EncodingError& error);

template <class T>
using Decoded = Expected<T, DecodingError>;

DecodingError keyNotFound(const std::string& path, const std::string& key);
DecodingError typeMismatch(const std::string& path, const std::string& expected);
DecodingError valueNotFound(const std::string& path, const std::string& expected);
DecodingError dataCorrupted(const std::string& path, const std::string& why);
std::string joinPath(const std::string& path, const std::string& key);
std::string joinPath(const std::string& path, size_t index);

// Pretty-printed, keys sorted, "/" unescaped, UTF-8 kept. Fails when the value holds NaN or ±∞.
Expected<std::string, EncodingError> encodeJson(const Json& value);
// One line, for JSON-lines records; same refusal of non-finite numbers.
Expected<std::string, EncodingError> encodeJsonLine(const Json& value);
Decoded<Json> parseJson(std::string_view text);

// Strict reads of one value; `path` names it in the error.
Decoded<bool> readBool(const Json& v, const std::string& path);
Decoded<double> readDouble(const Json& v, const std::string& path);
Decoded<std::string> readString(const Json& v, const std::string& path);
Decoded<int64_t> readInt64(const Json& v, const std::string& path);
Decoded<int32_t> readInt32(const Json& v, const std::string& path);
Decoded<uint32_t> readUInt32(const Json& v, const std::string& path);
Decoded<uint64_t> readUInt64(const Json& v, const std::string& path);
Decoded<std::chrono::sys_seconds> readDate(const Json& v, const std::string& path);
Decoded<std::vector<uint8_t>> readData(const Json& v, const std::string& path);

// Typed access to the members of one JSON object.
class ObjectReader {
public:
    // typeMismatch when `v` is not an object.
    static Decoded<ObjectReader> make(const Json& v, std::string path);

    bool has(const std::string& key) const;
    // Present and not null.
    bool hasValue(const std::string& key) const;
    const Json& at(const std::string& key) const;
    const std::string& path() const { return m_path; }
    std::string pathOf(const std::string& key) const { return joinPath(m_path, key); }

    // keyNotFound when absent, valueNotFound when null.
    template <class T, class Read>
    Decoded<T> required(const std::string& key, Read read) const {
        if (!has(key)) return unexpected(keyNotFound(m_path, key));
        if (at(key).is_null()) return unexpected(valueNotFound(pathOf(key), "a value"));
        return read(at(key), pathOf(key));
    }
    // nullopt when absent or null.
    template <class T, class Read>
    Decoded<std::optional<T>> optional(const std::string& key, Read read) const {
        if (!hasValue(key)) return std::optional<T>{};
        auto r = read(at(key), pathOf(key));
        if (!r) return unexpected(r.error());
        return std::optional<T>(std::move(r).value());
    }

    Decoded<bool> requiredBool(const std::string& k) const { return required<bool>(k, readBool); }
    Decoded<double> requiredDouble(const std::string& k) const { return required<double>(k, readDouble); }
    Decoded<std::string> requiredString(const std::string& k) const { return required<std::string>(k, readString); }
    Decoded<int64_t> requiredInt64(const std::string& k) const { return required<int64_t>(k, readInt64); }
    Decoded<int32_t> requiredInt32(const std::string& k) const { return required<int32_t>(k, readInt32); }
    Decoded<uint32_t> requiredUInt32(const std::string& k) const { return required<uint32_t>(k, readUInt32); }
    Decoded<uint64_t> requiredUInt64(const std::string& k) const { return required<uint64_t>(k, readUInt64); }
    Decoded<std::chrono::sys_seconds> requiredDate(const std::string& k) const {
        return required<std::chrono::sys_seconds>(k, readDate);
    }

private:
    ObjectReader(const Json& v, std::string path) : m_object(&v), m_path(std::move(path)) {}
    const Json* m_object;   // not owned; the parsed document outlives the reader
    std::string m_path;
};

// ISO 8601 in UTC with whole seconds: "2026-03-04T05:06:07Z".
std::string formatIso8601(std::chrono::sys_seconds time);
// Accepts exactly that form (an offset "+hh:mm" instead of "Z" too); fractional seconds are rejected.
std::optional<std::chrono::sys_seconds> parseIso8601(std::string_view text);

std::string base64Encode(const std::vector<uint8_t>& data);
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

// Geometry in the session files: [x, y], [w, h] and [[x, y], [w, h]].
Json pointJson(double x, double y);
Decoded<std::pair<double, double>> readPair(const Json& v, const std::string& path);

}  // namespace norvale::platform
