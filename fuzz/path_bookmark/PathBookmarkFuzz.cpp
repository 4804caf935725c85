// A remembered folder's stored bytes: they read as a bookmark or are refused as damaged, and a
// bookmark that reads stores to bytes that read back to it. Resolving one never fails otherwise
// than with a typed error.

#include "platform/core/PathBookmark.h"
#include "support/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

using namespace norvale;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const platform::PathBookmark::Data bytes(data, data + size);
    const auto bookmark = platform::PathBookmark::fromData(bytes);
    if (!bookmark) {
        fuzz::check(bookmark.error().code == platform::BookmarkError::Code::damaged, "unreadable bytes are damaged");
        return 0;
    }
    const auto stored = bookmark->data();
    if (stored) {
        const auto again = platform::PathBookmark::fromData(*stored);
        fuzz::check(again && *again == *bookmark, "a stored bookmark reads back to itself");
    }
    (void)bookmark->resolve();
    return 0;
}
