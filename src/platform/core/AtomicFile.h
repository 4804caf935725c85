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

// Which file a path named when it was read: a file replaced since (an atomic write makes a new
// one) has another device or inode, one rewritten in place most likely another size.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Moves a file that cannot be parsed out of the way of the next write, to
// "<name>.damaged-<local date and time>" beside it (a counter added when that name is taken),
// so the user's only copy is never written over. Returns the new path.
Expected<std::filesystem::path, FileError> keepDamagedFile(const std::filesystem::path& path);
// The same, but only while `path` still names the file found damaged: a file put there since
// (another process's fresh settings, say) is never moved, and the error is then ESTALE.
Expected<std::filesystem::path, FileError> keepDamagedFile(const std::filesystem::path& path, const FileIdentity& damaged);

Expected<void, FileError> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Whether `name` is one of the hidden files writeFileAtomically makes beside `target` (a file
// name) while it writes: "." + target + "." + six letters or digits.
bool isAtomicWriteTemporaryName(std::string_view name, std::string_view target);
// Whether `name` is a copy that keepDamagedFile made of a file named `original`.
bool isDamagedCopyName(std::string_view name, std::string_view original);

// Whether a link in the file's place is followed. The files of a session folder are never
// reached through one; a settings file may be a link the user made on purpose.
enum class Links { refuse, follow };
enum class FileAccess { read, write, readWrite };

// Opens `path` without ever waiting: a FIFO, a device or a folder in the file's place fails at
// once (EINVAL, EISDIR), and so does a link (ELOOP) unless `links` follows it. Nothing but a
// regular file is ever opened for good; the descriptor then blocks as usual. The descriptor and
// the file's size.
struct RegularFile {
    UniqueFd file;
    uint64_t size = 0;
    FileIdentity identity;
};
Expected<RegularFile, FileError> openRegularFile(const std::filesystem::path& path, FileAccess access = FileAccess::read,
                                                 Links links = Links::refuse);
// Larger than any manifest, edit list or settings file that the app writes.
inline constexpr size_t kMaxWholeFileBytes = size_t(16) << 20;
// The whole file, or the error of opening or reading it. Reads regular files only and never
// waits for a writer (see openRegularFile), and fails at once for a file larger than
// `maxBytes` (EFBIG).
Expected<std::string, FileError> readWholeFile(const std::filesystem::path& path, size_t maxBytes = kMaxWholeFileBytes,
                                               Links links = Links::refuse);
// The same, also telling which file was read.
struct ReadFile {
    std::string bytes;
    FileIdentity identity;
};
Expected<ReadFile, FileError> readWholeFileAndIdentity(const std::filesystem::path& path, size_t maxBytes = kMaxWholeFileBytes,
                                                       Links links = Links::refuse);

}  // namespace norvale::platform
