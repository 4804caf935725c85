// The repair of an interrupted take: a session folder marked "recording" whose screen movie is
// the input. Recovery rewrites a movie it can read once an unfinished last fragment is cut off,
// keeps one it cannot read even so as it was, and deletes the folder only when nothing was
// recorded.

#include "library/CrashRecovery.h"
#include "platform/media/Asset.h"
#include "platform/media/MovieBoxScan.h"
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
    const SessionFolder folder{fuzz::scratchDirectory() / "2026-12-16 10.00.00"};
    std::error_code ignored;
    std::filesystem::remove_all(folder.url, ignored);
    std::filesystem::create_directories(folder.url);
    SessionManifest manifest;
    manifest.status = SessionManifest::Status::recording;
    fuzz::check(manifest.write(folder).hasValue(), "the manifest of the take is written");
    fuzz::writeFile(folder.screenURL(), bytes);
    // Readable as recovery reads it: without an unfinished last fragment.
    const std::filesystem::path copy = fuzz::scratchDirectory() / "screen copy.mov";
    fuzz::writeFile(copy, bytes);
    const auto trimmed = platform::MovieBoxScan::trimTornTail(copy.string());
    const bool readable = trimmed && trimmed->isUsable() && platform::Asset::open(copy.string()).hasValue();

    const auto recovered = CrashRecovery::recoverSession(folder, manifest);
    fuzz::check(recovered.hasValue(), "a writable folder is recovered or removed");
    if (!recovered->has_value()) {
        fuzz::check(size == 0, "a folder is removed only when nothing was recorded");
        return 0;
    }
    fuzz::check((*recovered)->status == SessionManifest::Status::recovered, "a recovered take is marked recovered");
    if (!readable) fuzz::check(fuzz::readFile(folder.screenURL()) == bytes, "a movie that cannot be read is kept as it was");
    const auto onDisk = SessionManifest::read(folder);
    fuzz::check(onDisk && *onDisk == **recovered, "the recovered manifest is the one on disk");
    return 0;
}
