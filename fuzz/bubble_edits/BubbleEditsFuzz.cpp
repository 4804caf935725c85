// "bubble-edits.json": a document reads as normalised bubble edits or fails with a decoding
// error; edits that read encode, and read back to themselves.

#include "platform/core/Json.h"
#include "session/BubbleEdits.h"
#include "support/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

using namespace norvale;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto json = platform::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!json) return 0;
    const auto edits = BubbleEdits::fromJson(*json);
    if (!edits) return 0;
    const auto encoded = platform::encodeJson(edits->toJson());
    fuzz::check(encoded.hasValue(), "decoded bubble edits encode");
    const auto reparsed = platform::parseJson(*encoded);
    fuzz::check(reparsed.hasValue(), "encoded bubble edits parse");
    const auto again = BubbleEdits::fromJson(*reparsed);
    fuzz::check(again.hasValue(), "encoded bubble edits decode");
    fuzz::check(*again == *edits, "encoded bubble edits decode to themselves");
    return 0;
}
