/*
 * Turns JSON text into checked values and values back into text, reporting failures as returned
 * errors. parseJson yields a tree; the typed readers then check the kind of one node at a time,
 * with dates and binary data read as strings first. The path of the node is passed along and
 * extended by joinPath at each step, so an error can name the exact spot. Encoding walks the whole
 * tree for non-finite numbers before it writes anything. The ISO 8601 and Base64 parsers signal
 * bad text with an empty optional, which the readers turn into an error.
 */
#include "platform/core/Json.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace norvale::platform {

namespace {

// Beyond this a double skips whole numbers (2^53 + 1 has no double of its own), so a float there
// may not be the integer that was written.
constexpr double kMaxExactDouble = 9007199254740992.0;   // 2^53

std::string typeName(const Json& v) {
    return v.type_name();
}

// First non-finite number in `v`, as a path; empty when there is none.
bool findNonFinite(const Json& v, const std::string& path, std::string& where) {
    // The bool tells the result and not `where`, since a bad number at the root has the empty path
    // too.
    if (v.is_number_float()) {
        if (!std::isfinite(v.get<double>())) { where = path; return true; }
        return false;
    }
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (findNonFinite(it.value(), joinPath(path, it.key()), where)) return true;
        }
    } else if (v.is_array()) {
        for (size_t i = 0; i < v.size(); ++i) {
            if (findNonFinite(v[i], joinPath(path, i), where)) return true;
        }
    }
    return false;
}

Expected<std::string, EncodingError> encode(const Json& value, int indent) {
    std::string where;
    // dump() would write NaN and infinity as null, losing the number without an error, so they are
    // refused first.
    if (findNonFinite(value, "", where)) {
        return unexpected(EncodingError{where, "Unable to encode a non-finite number directly in JSON."});
    }
    // Invalid UTF-8 in a string becomes the replacement character, where the default handler would
    // throw. A negative indent puts everything on one line.
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

template <class Int>
Decoded<Int> readInteger(const Json& v, const std::string& path, const char* name) {
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        // The parser stores non-negative integers as unsigned, so signed targets get their upper
        // bound checked here: 3000000000 fails for Int32.
        if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
            return unexpected(dataCorrupted(path, "Parsed JSON number <" + std::to_string(u) + "> does not fit in " + name + "."));
        }
        return static_cast<Int>(u);
    }
    if (v.is_number_integer()) {
        const int64_t i = v.get<int64_t>();
        if constexpr (std::is_unsigned_v<Int>) {
            if (i < 0) return unexpected(dataCorrupted(path, "Parsed JSON number <" + std::to_string(i) + "> does not fit in " + name + "."));
        } else {
            if (i < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
                i > static_cast<int64_t>(std::numeric_limits<Int>::max())) {
                return unexpected(dataCorrupted(path, "Parsed JSON number <" + std::to_string(i) + "> does not fit in " + name + "."));
            }
        }
        return static_cast<Int>(i);
    }
    if (v.is_number_float()) {
        // 1e3 also arrives as a float and passes as 1000, while 2.5, 1e300 and -1.0 for an
        // unsigned target fail. The range is tested before the cast because casting an
        // out-of-range double is undefined.
        const double d = v.get<double>();
        // Whole numbers written with a fraction part ("2.0") read as integers while exact.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kMaxExactDouble &&
            d >= static_cast<double>(std::numeric_limits<Int>::min()) &&
            d <= static_cast<double>(std::numeric_limits<Int>::max())) {
            return static_cast<Int>(d);
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        return unexpected(dataCorrupted(path, std::string("Parsed JSON number <") + buf + "> does not fit in " + name + "."));
    }
    return unexpected(typeMismatch(path, name));
}

// Reads exactly `count` digits from `pos`; running past the end counts as a non-digit. `ok` is
// cleared on failure and never set, so a caller can make several calls and check it once.
int digits(std::string_view s, size_t pos, size_t count, bool& ok) {
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = pos + i < s.size() ? s[pos + i] : '\0';
        if (c < '0' || c > '9') { ok = false; return 0; }
        value = value * 10 + (c - '0');
    }
    return value;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string description(const DecodingError& error) {
    switch (error.kind) {
    case DecodingError::Kind::keyNotFound:
    case DecodingError::Kind::valueNotFound:
        return "The data couldn’t be read because it is missing.";
    case DecodingError::Kind::typeMismatch:
    case DecodingError::Kind::dataCorrupted:
        return "The data couldn’t be read because it isn’t in the correct format.";
    }
    return {};
}

std::string logDescription(const DecodingError& error) {
    return description(error) + " (" + (error.codingPath.empty() ? "<root>" : error.codingPath) + ": " +
           error.debugDescription + ")";
}

std::string description(const EncodingError& error) {
    return "The data couldn’t be written because it isn’t in the correct format. (" + error.debugDescription + ")";
}

// Key "b" under "a" gives "a.b", and index 2 below that "a.b[2]". At the root a key stands alone,
// without a leading dot.
std::string joinPath(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}
std::string joinPath(const std::string& path, size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

DecodingError keyNotFound(const std::string& path, const std::string& key) {
    return {DecodingError::Kind::keyNotFound, joinPath(path, key), "No value associated with key \"" + key + "\"."};
}
DecodingError typeMismatch(const std::string& path, const std::string& expected) {
    return {DecodingError::Kind::typeMismatch, path, "Expected to decode " + expected + "."};
}
DecodingError valueNotFound(const std::string& path, const std::string& expected) {
    return {DecodingError::Kind::valueNotFound, path, "Expected " + expected + " but found null instead."};
}
DecodingError dataCorrupted(const std::string& path, const std::string& why) {
    return {DecodingError::Kind::dataCorrupted, path, why};
}

Expected<std::string, EncodingError> encodeJson(const Json& value) { return encode(value, 2); }
Expected<std::string, EncodingError> encodeJsonLine(const Json& value) { return encode(value, -1); }

Decoded<Json> parseJson(std::string_view text) {
    // With exceptions off, bad text yields a discarded value instead of a throw, which has to be
    // caught here before anyone reads it.
    Json v = Json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return unexpected(dataCorrupted("", "The given data was not valid JSON."));
    return v;
}

Decoded<bool> readBool(const Json& v, const std::string& path) {
    if (!v.is_boolean()) return unexpected(typeMismatch(path, "Bool but found " + typeName(v) + " instead"));
    return v.get<bool>();
}
Decoded<double> readDouble(const Json& v, const std::string& path) {
    // The parser stores 3 as an integer and 3.0 as a float; both are accepted.
    if (!v.is_number()) return unexpected(typeMismatch(path, "Double but found " + typeName(v) + " instead"));
    return v.get<double>();
}
Decoded<std::string> readString(const Json& v, const std::string& path) {
    if (!v.is_string()) return unexpected(typeMismatch(path, "String but found " + typeName(v) + " instead"));
    return v.get<std::string>();
}
Decoded<int64_t> readInt64(const Json& v, const std::string& path) { return readInteger<int64_t>(v, path, "Int64"); }
Decoded<int32_t> readInt32(const Json& v, const std::string& path) { return readInteger<int32_t>(v, path, "Int32"); }
Decoded<uint32_t> readUInt32(const Json& v, const std::string& path) { return readInteger<uint32_t>(v, path, "UInt32"); }
Decoded<uint64_t> readUInt64(const Json& v, const std::string& path) { return readInteger<uint64_t>(v, path, "UInt64"); }

Decoded<std::chrono::sys_seconds> readDate(const Json& v, const std::string& path) {
    auto s = readString(v, path);
    if (!s) return unexpected(s.error());
    auto date = parseIso8601(*s);
    // A node that is not a string keeps readString's type mismatch; only a string of the wrong
    // form counts as corrupted.
    if (!date) return unexpected(dataCorrupted(path, "Expected date string to be ISO8601-formatted."));
    return *date;
}

Decoded<std::vector<uint8_t>> readData(const Json& v, const std::string& path) {
    auto s = readString(v, path);
    if (!s) return unexpected(s.error());
    auto data = base64Decode(*s);
    if (!data) return unexpected(dataCorrupted(path, "Encountered Data is not valid Base64."));
    return *data;
}

Decoded<ObjectReader> ObjectReader::make(const Json& v, std::string path) {
    if (!v.is_object()) {
        return unexpected(typeMismatch(path, "Dictionary<String, Any> but found " + typeName(v) + " instead"));
    }
    return ObjectReader(v, std::move(path));
}

bool ObjectReader::has(const std::string& key) const { return m_object->contains(key); }
// A key that is present with null has no value. has() comes first because at() throws for an
// absent key.
bool ObjectReader::hasValue(const std::string& key) const { return has(key) && !at(key).is_null(); }
const Json& ObjectReader::at(const std::string& key) const { return m_object->at(key); }

std::string formatIso8601(std::chrono::sys_seconds time) {
    using namespace std::chrono;
    // Rounds down, so times before 1970 fall on the right day: -1 s is 1969-12-31, with 23:59:59
    // left over.
    const auto day = floor<days>(time);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> hms{time - day};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                  static_cast<long>(hms.seconds().count()));
    return buf;
}

std::optional<std::chrono::sys_seconds> parseIso8601(std::string_view s) {
    using namespace std::chrono;
    // yyyy-mm-ddThh:mm:ss followed by Z or ±hh:mm
    if (s.size() < 20) return std::nullopt;
    bool ok = true;
    const int y = digits(s, 0, 4, ok);
    const int mo = digits(s, 5, 2, ok);
    const int d = digits(s, 8, 2, ok);
    const int h = digits(s, 11, 2, ok);
    const int mi = digits(s, 14, 2, ok);
    const int se = digits(s, 17, 2, ok);
    // The length check above guarantees that these positions exist. The separators need their own
    // test because digits() looks only at the number positions.
    if (!ok || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
    int offsetMinutes = 0;
    // Fractional seconds land in the zone part and are refused there: ".5Z" is neither "Z" nor a
    // ±hh:mm offset.
    const std::string_view zone = s.substr(19);
    if (zone == "Z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const int oh = digits(zone, 1, 2, ok);
        const int om = digits(zone, 4, 2, ok);
        if (!ok || oh > 23 || om > 59) return std::nullopt;
        offsetMinutes = (zone[0] == '+' ? 1 : -1) * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ymd.ok() knows month lengths and leap years, so 2023-02-29 fails. A leap second written as
    // 60 fails too.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
    // The offset is how far local time runs ahead of UTC, so it is subtracted: 00:30:00+02:00
    // becomes 22:30:00 UTC on the day before.
    return sys_seconds{sys_days{ymd}} + hours{h} + minutes{mi} + seconds{se} - minutes{offsetMinutes};
}

std::string base64Encode(const std::vector<uint8_t>& data) {
    std::string out;
    // Each group of three bytes, even a partial one, takes four characters: 4 bytes reserve (4 +
    // 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kBase64[(n >> 18) & 63]; out += kBase64[(n >> 12) & 63];
        out += kBase64[(n >> 6) & 63];  out += kBase64[n & 63];
    }
    // One byte left over fills one character and the top two bits of the next: 0x4D gives the
    // values 19 and 16, so "TQ==". With nothing left over, as for empty input, neither branch
    // runs.
    if (i + 1 == data.size()) {
        const uint32_t n = data[i] << 16;
        out += kBase64[(n >> 18) & 63]; out += kBase64[(n >> 12) & 63]; out += "==";
    } else if (i + 2 == data.size()) {
        const uint32_t n = (data[i] << 16) | (data[i + 1] << 8);
        out += kBase64[(n >> 18) & 63]; out += kBase64[(n >> 12) & 63]; out += kBase64[(n >> 6) & 63]; out += '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
    // Padding is required, so "TQ" fails here; empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding may stand only in the last two places of the last group, and counts as zero
            // bits.
            if (c == '=' && i + 4 == text.size() && k >= 2) { v[k] = 0; ++pad; continue; }
            // Once padding has begun, nothing else may follow it: "TQ=A" fails.
            if (pad) return std::nullopt;
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits, and each padding sign drops one byte from the low end.
        // "TQ==" gives 0x4D0000, of which only 0x4D is kept.
        const uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<uint8_t>(n));
    }
    return out;
}

Json pointJson(double x, double y) { return Json::array({x, y}); }

Decoded<std::pair<double, double>> readPair(const Json& v, const std::string& path) {
    if (!v.is_array()) return unexpected(typeMismatch(path, "Array<Any> but found " + typeName(v) + " instead"));
    if (v.size() != 2) return unexpected(dataCorrupted(path, "Expected two numbers."));
    // Each number is read under its own path, so a bad second one in "size" is reported at
    // "size[1]".
    auto a = readDouble(v[0], joinPath(path, size_t{0}));
    if (!a) return unexpected(a.error());
    auto b = readDouble(v[1], joinPath(path, size_t{1}));
    if (!b) return unexpected(b.error());
    return std::pair{*a, *b};
}

}  // namespace norvale::platform
