#pragma once
// A remembered folder (or file): its absolute path plus the device and inode it had when
// remembered, stored as a small JSON object. Resolving goes by the path alone and fails when nothing, or
// something other than a directory, is there; a directory with another identity there makes the
// bookmark stale, and the caller makes a new one. Linux has no per-folder access grants, so
// starting and stopping access always succeed and do nothing. A plain value; any thread.

#include "platform/core/Expected.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace norvale::platform {

struct BookmarkError {
    enum class Code {
        damaged,        // the bytes are not a bookmark
        notFound,       // nothing at the path
        notADirectory,  // something other than a directory at the path
        unreadable,     // the path could not be examined (errnoCode says why)
        notEncodable,   // a path that is not UTF-8 text cannot be stored
        notAFile,       // something other than a regular file at the path (file bookmarks)
    };
    Code code = Code::damaged;
    int errnoCode = 0;
    friend bool operator==(const BookmarkError&, const BookmarkError&) = default;
};
// The error in words, for log lines; never names the path.
std::string description(const BookmarkError& error);

struct PathBookmark {
    using Data = std::vector<uint8_t>;

    struct Resolution {
        std::filesystem::path url;   // the bookmark's path
        bool isStale = false;        // the directory there is not the one remembered
        friend bool operator==(const Resolution&, const Resolution&) = default;
    };

    std::filesystem::path path;   // absolute, lexically normal
    uint64_t device = 0;
    uint64_t inode = 0;

    // A bookmark of the directory now at `path` (made absolute); links on the way are followed.
    static Expected<PathBookmark, BookmarkError> make(const std::filesystem::path& path);
    static Expected<Data, BookmarkError> makeData(const std::filesystem::path& path);
    // A bookmark of the regular file now at `path` (an exported movie), in the same stored form;
    // links on the way are followed. Its reader finds the file by the path it holds.
    static Expected<PathBookmark, BookmarkError> makeFile(const std::filesystem::path& path);
    static Expected<Data, BookmarkError> makeFileData(const std::filesystem::path& path);

    // The stored form: compact JSON with "path", "device" and "inode".
    Expected<Data, BookmarkError> data() const;
    static Expected<PathBookmark, BookmarkError> fromData(const Data& data);

    Expected<Resolution, BookmarkError> resolve() const;
    static Expected<Resolution, BookmarkError> resolve(const Data& data);

    static bool startAccessing(const std::filesystem::path&) { return true; }
    static void stopAccessing(const std::filesystem::path&) {}

    friend bool operator==(const PathBookmark&, const PathBookmark&) = default;
};

}  // namespace norvale::platform
