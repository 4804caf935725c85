// The editor's loader of a finalised take whose screen movie is the input: it loads or fails
// with a render error, and never changes the folder's files.

#include "session/SessionMedia.h"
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
    static const SessionFolder folder = [] {
        const SessionFolder made{fuzz::scratchDirectory() / "2026-12-16 10.00.00"};
        std::filesystem::create_directories(made.url);
        SessionManifest manifest;
        manifest.status = SessionManifest::Status::finalised;
        manifest.duration = 1.0;
        fuzz::check(manifest.write(made).hasValue(), "the manifest of the take is written");
        return made;
    }();
    fuzz::writeFile(folder.screenURL(), bytes);
    (void)SessionMedia::load(folder);
    fuzz::check(fuzz::readFile(folder.screenURL()) == bytes, "loading a take leaves its movie as it was");
    return 0;
}
