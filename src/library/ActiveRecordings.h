#pragma once
// The process-wide registry of session folders that a take holds. Each entry keeps an exclusive
// advisory lock (flock) on its folder open until it is removed, so that another running copy of
// the application sees the take too and does not take it for an interrupted one. Any thread.

#include "session/SessionFolder.h"

#include <string>

namespace norvale {

class ActiveRecordings {
public:
    ActiveRecordings() = delete;

    // Marks the folder as held. Never fails: a lock that cannot be taken is logged and the
    // entry stays without it. A folder already held keeps its first entry: a second lock would
    // come through a new open file, fail against the entry's own lock and leave none behind.
    static void insert(const SessionFolder& folder);
    // insert() without the log line, for callers that say themselves what a lock that cannot be
    // taken means to them: 0 when the entry holds the lock, else the lock's error (EWOULDBLOCK:
    // another process holds it; anything else: the file system refused or the folder is gone).
    static int tryInsert(const SessionFolder& folder);
    // Drops the folder's entry and closes its lock descriptor, which releases the lock.
    static void remove(const SessionFolder& folder);
    // Whether a take of this process holds the folder, or another process holds its lock. A
    // folder that does not exist or cannot be opened is not held.
    static bool contains(const SessionFolder& folder);
    // Whether the entry holds the folder's advisory lock.
    static bool holdsLock(const SessionFolder& folder);

    // The registry's key: the absolute, lexically normal path ("a/./b/" and "a/b" agree).
    static std::string key(const SessionFolder& folder);
};

}  // namespace norvale
