#include "library/CurrentRecordingsFolder.h"

#include <mutex>

namespace norvale {

namespace {

struct Current {
    std::mutex mutex;
    std::optional<std::filesystem::path> folder;   // guarded by mutex
};

Current& current() {
    static Current c;
    return c;
}

}  // namespace

std::optional<std::filesystem::path> currentRecordingsFolder() {
    std::lock_guard lock(current().mutex);
    return current().folder;
}

void setCurrentRecordingsFolder(std::filesystem::path folder) {
    std::optional<std::filesystem::path> previous(std::move(folder));
    {
        std::lock_guard lock(current().mutex);
        current().folder.swap(previous);
    }
    // The old path is freed outside the lock.
}

void resetCurrentRecordingsFolderForTesting() {
    std::lock_guard lock(current().mutex);
    current().folder.reset();
}

}  // namespace norvale
