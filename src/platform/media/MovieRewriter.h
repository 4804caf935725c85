#pragma once
// Repairs an unfinished movie: a movie written as fragments is copied, without re-encoding,
// into a plain movie through a hidden temporary file beside it (".<name>.recovering.mov",
// created exclusively), which then replaces it. Blocking; run it off the GUI thread.

#include "platform/core/MediaTime.h"
#include "platform/media/TornTail.h"

#include <optional>
#include <string>
#include <string_view>

namespace norvale::platform {

// The movie's duration when the file exists, opens as a movie and lasts longer than zero
// (after the rewrite, when it held fragments); none otherwise, with a log line for a file that
// cannot be opened or rewritten.
std::optional<MediaTime> rewriteMovie(const std::string& path);
// The same, asking `interruption` at each step of setting a torn tail aside; when it answers
// true the repair ends there, as a kill would end it, and none is returned.
std::optional<MediaTime> rewriteMovie(const std::string& path, const TornTail::Interruption& interruption);

// The hidden temporary file a rewrite of the movie named `movieName` writes beside it.
std::string rewriteTemporaryName(std::string_view movieName);
// Whether `name` is one of the files a repair of that movie makes beside it (the rewrite's
// temporary file, the kept tail and its temporary copy).
bool isRepairWorkFileName(std::string_view name, std::string_view movieName);

}  // namespace norvale::platform
