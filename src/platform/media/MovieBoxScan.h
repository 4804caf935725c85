#pragma once
// What the top-level boxes of a QuickTime file say about an unfinished movie: whether it is
// written in fragments, how many fragments (a `moof` and the `mdat` after it) are complete,
// and where the last complete one ends. A write cut off by a kill, a full disk or a power loss
// leaves a torn tail (a box whose header or body runs past the end of the file); the demuxer
// refuses the whole file for it, so recovery cuts that tail before anything reads the movie.
// Reads box headers only. Blocking; any thread.

#include "platform/core/Expected.h"
#include "platform/core/AtomicFile.h"

#include <cstdint>
#include <string>

namespace norvale::platform {

struct MovieBoxScan {
    uint64_t fileSize = 0;
    bool hasMovieHeader = false;   // a whole `moov`
    bool isFragmented = false;     // a `moof`, or a `moov` that announces fragments
    int completeFragments = 0;
    bool hasLeadingMediaData = false;   // an `mdat` outside any fragment (samples the `moov` indexes)
    // Where the file stops making sense: the end of the last whole box that is not part of an
    // unfinished fragment. Equals fileSize for a file that is not torn.
    uint64_t intactEnd = 0;

    bool isTorn() const { return intactEnd < fileSize; }
    // Whether the movie holds anything to play once its torn tail is gone: a plain movie with its
    // header, or a fragmented one with at least one complete fragment (or samples before them).
    bool isUsable() const { return hasMovieHeader && (!isFragmented || completeFragments > 0 || hasLeadingMediaData); }

    friend bool operator==(const MovieBoxScan&, const MovieBoxScan&) = default;

    // Scans the file at `path`; an error only when it cannot be opened or read.
    static Expected<MovieBoxScan, FileError> scan(const std::string& path);
    // Scans the file and, when it is fragmented and torn but usable, truncates it to its intact
    // end. Returns the scan of the file as it was found.
    static Expected<MovieBoxScan, FileError> trimTornTail(const std::string& path);
};

}  // namespace norvale::platform
