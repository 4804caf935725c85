// The strict JSON helpers under every session file: parsing, the typed reads, ISO-8601 dates and
// Base64. A parsed document that encodes parses back to itself; a date or Base64 text that
// reads formats back to a text that reads to the same value.

#include "platform/core/Json.h"
#include "support/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

using namespace norvale;

namespace {

// The results are dropped on purpose: a read may refuse a value of the wrong type, so only a crash
// or a sanitizer report counts as a failure here.
void readEveryWay(const platform::Json& v) {
    (void)platform::readBool(v, "v");
    (void)platform::readDouble(v, "v");
    (void)platform::readString(v, "v");
    (void)platform::readInt64(v, "v");
    (void)platform::readInt32(v, "v");
    (void)platform::readUInt32(v, "v");
    (void)platform::readUInt64(v, "v");
    (void)platform::readDate(v, "v");
    (void)platform::readData(v, "v");
    (void)platform::readPair(v, "v");
    if (const auto object = platform::ObjectReader::make(v, "v")) {
        (void)object->requiredInt64("a");
        (void)object->requiredDate("date");
    }
}

}  // namespace

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto parsed = platform::parseJson(text)) {
        readEveryWay(*parsed);
        // Goes one level down only: for [[1, 2], 3] the whole array, [1, 2] and 3 are read, but
        // not the 1 and 2 inside.
        if (parsed->is_array()) {
            for (const auto& element : *parsed) readEveryWay(element);
        } else if (parsed->is_object()) {
            for (const auto& [key, element] : parsed->items()) readEveryWay(element);
        }
        // A parsed document may fail to encode without ending the run. Once it encodes, the first
        // check must stay ahead of the second, which dereferences the result; a failed check
        // aborts.
        if (const auto encoded = platform::encodeJson(*parsed)) {
            const auto again = platform::parseJson(*encoded);
            fuzz::check(again.hasValue(), "an encoded document parses");
            fuzz::check(*again == *parsed, "an encoded document parses to itself");
        }
        (void)platform::encodeJsonLine(*parsed);
    }

    // The same input is tried as a date whether or not it parsed as JSON. Values are compared, not
    // texts, so the formatted date may be spelled differently from the input.
    if (const auto date = platform::parseIso8601(text)) {
        const std::string formatted = platform::formatIso8601(*date);
        const auto again = platform::parseIso8601(formatted);
        fuzz::check(again && *again == *date, "a formatted date reads back to itself");
    }

    // Decoded bytes are compared for the same reason; empty bytes must survive the round trip too.
    if (const auto bytes = platform::base64Decode(text)) {
        const std::string encoded = platform::base64Encode(*bytes);
        const auto again = platform::base64Decode(encoded);
        fuzz::check(again && *again == *bytes, "encoded Base64 decodes back to its bytes");
    }
    return 0;
}
