// The small values the session files and settings hold: a capture source and a noise
// indicator. The first byte picks the value; the rest is its JSON. A value that reads encodes,
// and reads back to itself.

#include "platform/core/Json.h"
#include "session/CaptureSource.h"
#include "session/NoiseIndicator.h"
#include "support/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

using namespace norvale;

namespace {

template <class T>
void roundTrip(const platform::Json& json, const char* what) {
    const auto value = T::fromJson(json);
    if (!value) return;
    const auto encoded = platform::encodeJson(value->toJson());
    fuzz::check(encoded.hasValue(), what);
    const auto reparsed = platform::parseJson(*encoded);
    fuzz::check(reparsed.hasValue(), what);
    const auto again = T::fromJson(*reparsed);
    fuzz::check(again && *again == *value, what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto json = platform::parseJson(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (!json) return 0;
    switch (data[0] % 2) {
    case 0: roundTrip<CaptureSource>(*json, "a capture source reads back to itself"); break;
    case 1: roundTrip<NoiseIndicator>(*json, "a noise indicator reads back to itself"); break;
    }
    return 0;
}
