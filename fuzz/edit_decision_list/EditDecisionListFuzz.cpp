// "edits.json" through the repairing decoder: bytes decode to edits (repaired where the file
// allows) or fail with a decoding error; edits that decode encode, and decode back to themselves.

#include "platform/core/Json.h"
#include "session/EditDecisionList.h"
#include "support/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

using namespace norvale;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto edits = EditDecisionList::decode(bytes);
    if (!edits) return 0;
    const auto encoded = platform::encodeJson(edits->toJson());
    fuzz::check(encoded.hasValue(), "decoded edits encode");
    const auto again = EditDecisionList::decode(*encoded);
    fuzz::check(again.hasValue(), "encoded edits decode");
    fuzz::check(*again == *edits, "encoded edits decode to themselves");
    return 0;
}
