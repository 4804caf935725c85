// The JSON-lines logs through the reader the editor uses: the first byte picks the log (bubble
// track, spaces, noise), the rest is the file. The file reads as records or fails with a
// typed error; every record read encodes as one line and reads back to itself; the reader
// never changes the file.

#include "platform/core/Json.h"
#include "session/BubbleTrackRecord.h"
#include "session/JSONLinesReader.h"
#include "session/NoiseEvent.h"
#include "session/SpaceEvent.h"
#include "support/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

using namespace norvale;

namespace {

template <class T>
void readBack(const std::filesystem::path& file, const char* what) {
    const auto records = readJSONLines<T>(file);
    if (!records) return;
    for (const T& record : *records) {
        const auto line = platform::encodeJsonLine(record.toJson());
        fuzz::check(line.hasValue(), what);
        const auto parsed = platform::parseJson(*line);
        fuzz::check(parsed.hasValue(), what);
        const auto again = T::fromJson(*parsed);
        fuzz::check(again && *again == record, what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::filesystem::path file = fuzz::scratchDirectory() / "log.jsonl";
    fuzz::writeFile(file, bytes);
    switch (data[0] % 3) {
    case 0: readBack<BubbleTrackRecord>(file, "a bubble track record reads back to itself"); break;
    case 1: readBack<SpaceEvent>(file, "a spaces record reads back to itself"); break;
    case 2: readBack<NoiseEvent>(file, "a noise record reads back to itself"); break;
    }
    fuzz::check(fuzz::readFile(file) == bytes, "reading a log leaves it as it was");
    return 0;
}
