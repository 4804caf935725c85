/*
 * Sets or clears a take's title in its manifest file, keeping the other fields as just read.
 */
#include "session/SessionTitle.h"

#include "session/ManifestLock.h"

#include <mutex>

namespace norvale {

platform::Expected<SessionManifest, SessionFileError> changeSessionTitle(const SessionFolder& folder,
                                                                         std::optional<std::string> title) {
    // Held until return, so another lock holder's update cannot fall between the read and the
    // write and be lost.
    std::lock_guard lock(manifestLock());
    auto manifest = SessionManifest::read(folder);
    if (!manifest) return platform::unexpected(manifest.error());
    manifest->title = std::move(title);
    if (auto written = manifest->write(folder); !written) return platform::unexpected(written.error());
    return *manifest;
}

}  // namespace norvale
