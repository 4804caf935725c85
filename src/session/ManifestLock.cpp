/*
 * Gives every caller the same mutex, built thread-safely on first use.
 */
#include "session/ManifestLock.h"

namespace norvale {

std::mutex& manifestLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace norvale
