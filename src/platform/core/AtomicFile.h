#pragma once
// Whole-file writes that a reader never sees half done: a temporary file in the same
// directory, written and synced, renamed over the target, then the directory synced.

#include "platform/core/Expected.h"
#include "platform/core/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::platform {

struct FileError {
    int code = 0;            // errno
    std::string operation;   // "open", "write", "rename", …
    std::string path;
    friend bool operator==(const FileError&, const FileError&) = default;
};
// "<operation> <path>: <strerror>", for log lines.
std::string logDescription(const FileError& error);

// Moves a file that cannot be parsed out of the way of the next write, to
// "<name>.damaged-<local date and time>" beside it (a counter added when that name is taken),
// so the user's only copy is never written over. Returns the new path.
Expected<std::filesystem::path, FileError> keepDamagedFile(const std::filesystem::path& path);

Expected<void, FileError> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);
// Opens `path` for reading without ever waiting for a writer: a FIFO, a device or a folder in
// the file's place fails at once (EINVAL, EISDIR). The descriptor and the file's size.
struct RegularFile {
    UniqueFd file;
    uint64_t size = 0;
};
Expected<RegularFile, FileError> openRegularFile(const std::filesystem::path& path);
// Larger than any manifest, edit list or settings file that the app writes.
inline constexpr size_t kMaxWholeFileBytes = size_t(16) << 20;
// The whole file, or the error of opening or reading it. Reads regular files only and never
// waits for a writer: a FIFO, a device or a folder in the file's place fails (EINVAL, EISDIR)
// at once, and so does a file larger than `maxBytes` (EFBIG).
Expected<std::string, FileError> readWholeFile(const std::filesystem::path& path, size_t maxBytes = kMaxWholeFileBytes);

}  // namespace norvale::platform
