#pragma once
// Repairs an unfinished movie: a movie written as fragments is copied, without re-encoding,
// into a plain movie through a hidden temporary file beside it (".<name>.recovering.mov",
// created exclusively), which then replaces it. Blocking; run it off the GUI thread.

#include "platform/core/MediaTime.h"

#include <optional>
#include <string>

namespace norvale::platform {

// The movie's duration when the file exists, opens as a movie and lasts longer than zero
// (after the rewrite, when it held fragments); none otherwise, with a log line for a file that
// cannot be opened or rewritten.
std::optional<MediaTime> rewriteMovie(const std::string& path);

}  // namespace norvale::platform
