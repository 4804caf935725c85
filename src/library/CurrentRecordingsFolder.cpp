/*
 * Keeps one path and one flag in a function-local static, which is built on first use. The setter
 * replaces both under a single lock, so neither is ever changed without the other. Each getter
 * returns a copy taken under that lock, so a later replacement cannot touch what a caller holds.
 */
#include "library/CurrentRecordingsFolder.h"

#include <mutex>

namespace norvale {

namespace {

struct Current {
    std::mutex mutex;
    std::optional<std::filesystem::path> folder;   // guarded by mutex
    bool isInsideChosenFolder = false;             // guarded by mutex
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

bool currentRecordingsFolderIsInsideChosenFolder() {
    std::lock_guard lock(current().mutex);
    return current().isInsideChosenFolder;
}

void setCurrentRecordingsFolder(std::filesystem::path folder, bool isInsideChosenFolder) {
    // On the first call the swap hands back an empty optional.
    std::optional<std::filesystem::path> previous(std::move(folder));
    {
        std::lock_guard lock(current().mutex);
        current().folder.swap(previous);
        current().isInsideChosenFolder = isInsideChosenFolder;
    }
    // The old path is freed outside the lock.
}

void resetCurrentRecordingsFolderForTesting() {
    std::lock_guard lock(current().mutex);
    current().folder.reset();
    current().isInsideChosenFolder = false;
}

}  // namespace norvale
