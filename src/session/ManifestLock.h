#pragma once
// The one process-wide lock around a read-decode-change-encode-write of a "session.json" by the
// editor's session writer and by the recordings library's title change. Held only around one
// file read, the change and one file write: never while logging or calling back, and no other
// lock is taken under it. The engine's writes during a take and crash recovery do not take it.

#include <mutex>

namespace norvale {

std::mutex& manifestLock();

}  // namespace norvale
