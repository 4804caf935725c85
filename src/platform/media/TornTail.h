#pragma once
// The unfinished end of a fragmented movie, kept aside while the rest is tried on its own. The
// bytes after the last complete fragment are copied to ".<name>.torn-tail" beside the movie,
// with the offset they came from, before the movie is cut there; they go back at that offset
// when the rest cannot be read either. A tail file left by a repair that was stopped part-way
// may be the only copy of those bytes: it is reconciled with the movie, never thrown away while
// the movie lacks them. Only regular files are ever opened, none through a link, and none in a
// way that waits (a FIFO named like the tail is refused and left alone). Blocking; any thread,
// one repair of a movie at a time.

#include "platform/media/MovieBoxScan.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace norvale::platform {

class TornTail {
public:
    // The points at which a repair can be stopped (a kill, a power loss); tests stop it at each.
    enum class Step {
        tailCopied,   // the tail is written to its temporary file, not yet under its name
        tailKept,     // the tail file is in place, the movie is not cut yet
        cut,          // the movie ends at the cut, the tail file holds the rest
    };
    // Asked at each step; true stops the repair there, as if the process had ended.
    using Interruption = std::function<bool(Step)>;

    enum class CutOutcome {
        notCut,           // the movie is as it was (it changed since the scan, or cannot be written)
        cutAndKept,       // cut; the tail file holds what was cut off
        cutWithoutCopy,   // cut, but the tail could not be kept (a full disk): the fragments matter more
        stopped,          // the interruption stopped it
    };

    explicit TornTail(std::string moviePath);

    // ".<movieName>.torn-tail": where the tail of the movie named `movieName` is kept.
    static std::string tailFileName(std::string_view movieName);
    // Whether `name` is one of the files a repair of that movie makes beside it: the tail file
    // and the temporary file it is written to first.
    static bool isWorkFileName(std::string_view name, std::string_view movieName);

    const std::string& tailPath() const { return m_tailPath; }

    // Makes the movie whole again from a tail file an earlier repair left: the kept bytes are
    // written back at their offset when the movie ends at that offset, or inside bytes that equal
    // the tail's start (a put-back stopped part-way), then the tail file goes. Answers whether no
    // tail file is left; one that does not fit the movie stays where it is, untouched.
    bool reconcile();
    // Copies the bytes from `found.intactEnd` to the end aside, then cuts the movie there, but only
    // while it is still `found.fileSize` bytes long.
    CutOutcome cut(const MovieBoxScan& found, const Interruption& interruption);
    // Writes the kept tail back (see reconcile); false leaves the tail file in place.
    bool putBack() { return reconcile(); }
    // The movie opened without its tail: the kept copy is no longer needed.
    void discard();

private:
    const std::string m_moviePath;
    const std::string m_name;
    const std::string m_tailPath;
    const std::string m_partialPath;
};

}  // namespace norvale::platform
