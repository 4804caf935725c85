// "session.json": bytes decode to a manifest or fail with a decoding error as a whole; a
// manifest that decodes encodes, and decodes back to itself.

#include "platform/core/Json.h"
#include "session/SessionManifest.h"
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
    const auto manifest = SessionManifest::decode(bytes);
    if (!manifest) return 0;
    const auto encoded = platform::encodeJson(manifest->toJson());
    fuzz::check(encoded.hasValue(), "a decoded manifest encodes");
    const auto again = SessionManifest::decode(*encoded);
    fuzz::check(again.hasValue(), "an encoded manifest decodes");
    fuzz::check(*again == *manifest, "an encoded manifest decodes to itself");
    return 0;
}
