#pragma once
// The recordings library's title change: one read-modify-write of a folder's "session.json"
// under manifestLock, the same steps as the session writer's manifest update. Blocking file
// work: call it away from the GUI thread.

#include "session/SessionFolder.h"
#include "session/SessionManifest.h"

#include <optional>
#include <string>

namespace norvale {

// Sets the manifest's title (none removes it) and writes it atomically. The written manifest,
// for the caller's summary of the recording; the error of reading, decoding, encoding or
// writing otherwise, in which case the file keeps its previous contents (a missing file is not
// created).
platform::Expected<SessionManifest, SessionFileError> changeSessionTitle(const SessionFolder& folder,
                                                                         std::optional<std::string> title);

}  // namespace norvale
