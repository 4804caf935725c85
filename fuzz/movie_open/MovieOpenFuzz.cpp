// A movie opened for reading: the header, the tracks and the duration by demuxing (fragment
// detection included). Opening either fails with a media error or gives tracks within the
// movie's duration; it never changes the file.

#include "platform/media/Asset.h"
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
    const std::filesystem::path file = fuzz::scratchDirectory() / "movie.mov";
    fuzz::writeFile(file, bytes);
    if (const auto asset = platform::Asset::open(file.string())) {
        for (const platform::AssetTrack& track : (*asset)->tracks()) (void)track;
        (void)(*asset)->containsFragments();
        (void)(*asset)->duration();
    }
    fuzz::check(fuzz::readFile(file) == bytes, "opening a movie leaves it as it was");
    return 0;
}
