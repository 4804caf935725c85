/*
 * Turns a path into a bookmark and back, with failures returned as BookmarkError values. Making
 * one normalizes the path, examines what is there and records its device and inode; data() and
 * fromData() convert that record to and from JSON bytes. Resolving examines the stored path again
 * and compares identities, so it reports a replaced folder as stale instead of failing. The
 * functions share no state, but each answer describes the disk only at the moment of the call.
 */
#include "platform/core/PathBookmark.h"

#include "platform/core/Json.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace norvale::platform {

namespace {

// What is at `path` now, following links.
Expected<struct stat, BookmarkError> statusAt(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Saved at once, since a later library call could overwrite errno.
        const int code = errno;
        if (code == ENOENT) return unexpected(BookmarkError{BookmarkError::Code::notFound, code});
        if (code == ENOTDIR) return unexpected(BookmarkError{BookmarkError::Code::notADirectory, code});
        return unexpected(BookmarkError{BookmarkError::Code::unreadable, code});
    }
    return st;
}

// What is at `path` now, following links; a directory or an error.
Expected<struct stat, BookmarkError> directoryAt(const std::filesystem::path& path) {
    auto st = statusAt(path);
    // stat() succeeded here, so errno says nothing useful and the matching code is supplied by
    // hand.
    if (st && !S_ISDIR(st->st_mode)) return unexpected(BookmarkError{BookmarkError::Code::notADirectory, ENOTDIR});
    return st;
}

// `path` made absolute and lexically normal, without a trailing "/".
Expected<std::filesystem::path, BookmarkError> absolutePath(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return unexpected(BookmarkError{BookmarkError::Code::unreadable, ec.value()});
    absolute = absolute.lexically_normal();
    // Normalizing keeps a trailing slash: "/a/b/../c/" becomes "/a/c/", and parent_path() then
    // gives "/a/c". The size check leaves the root "/" as it is.
    if (absolute.native().size() > 1 && absolute.native().back() == '/') absolute = absolute.parent_path();
    return absolute;
}

}  // namespace

std::string description(const BookmarkError& error) {
    switch (error.code) {
    case BookmarkError::Code::damaged: return "The saved location is damaged.";
    case BookmarkError::Code::notFound: return "The folder couldn’t be found.";
    case BookmarkError::Code::notADirectory: return "The saved location isn’t a folder.";
    case BookmarkError::Code::unreadable:
        return std::string("The folder couldn’t be examined: ") + std::strerror(error.errnoCode);
    case BookmarkError::Code::notEncodable: return "The folder’s path can’t be saved.";
    case BookmarkError::Code::notAFile: return "The saved location isn’t a file.";
    }
    // Reached only if the code holds a value outside the enum; the switch covers each named one.
    return {};
}

Expected<PathBookmark, BookmarkError> PathBookmark::make(const std::filesystem::path& path) {
    auto absolute = absolutePath(path);
    if (!absolute) return unexpected(absolute.error());
    auto st = directoryAt(*absolute);
    if (!st) return unexpected(st.error());
    // The path keeps the name of a link while device and inode belong to its target, so pointing
    // the link at another folder later makes the bookmark stale.
    return PathBookmark{*absolute, static_cast<uint64_t>(st->st_dev), static_cast<uint64_t>(st->st_ino)};
}

Expected<PathBookmark::Data, BookmarkError> PathBookmark::makeData(const std::filesystem::path& path) {
    auto bookmark = make(path);
    if (!bookmark) return unexpected(bookmark.error());
    return bookmark->data();
}

Expected<PathBookmark, BookmarkError> PathBookmark::makeFile(const std::filesystem::path& path) {
    auto absolute = absolutePath(path);
    if (!absolute) return unexpected(absolute.error());
    auto st = statusAt(*absolute);
    if (!st) return unexpected(st.error());
    // No system call failed in this case, so the errno part is 0.
    if (!S_ISREG(st->st_mode)) return unexpected(BookmarkError{BookmarkError::Code::notAFile, 0});
    return PathBookmark{*absolute, static_cast<uint64_t>(st->st_dev), static_cast<uint64_t>(st->st_ino)};
}

Expected<PathBookmark::Data, BookmarkError> PathBookmark::makeFileData(const std::filesystem::path& path) {
    auto bookmark = makeFile(path);
    if (!bookmark) return unexpected(bookmark.error());
    return bookmark->data();
}

Expected<PathBookmark::Data, BookmarkError> PathBookmark::data() const {
    const Json json = {{"path", path.string()}, {"device", device}, {"inode", inode}};
    std::string text;
    try {
        text = json.dump();   // throws on a path that is not UTF-8
    } catch (const Json::exception&) {
        return unexpected(BookmarkError{BookmarkError::Code::notEncodable, 0});
    }
    return Data(text.begin(), text.end());
}

Expected<PathBookmark, BookmarkError> PathBookmark::fromData(const Data& data) {
    const BookmarkError damaged{BookmarkError::Code::damaged, 0};
    auto json = parseJson(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    // Malformed JSON, a missing field and a relative path all end in the same damaged error, so
    // callers can't tell them apart.
    if (!json) return unexpected(damaged);
    auto object = ObjectReader::make(*json, "");
    if (!object) return unexpected(damaged);
    auto path = object->requiredString("path");
    auto device = object->requiredUInt64("device");
    auto inode = object->requiredUInt64("inode");
    if (!path || !device || !inode) return unexpected(damaged);
    const std::filesystem::path stored = *path;
    // A relative path would resolve against whatever the process's current directory happens to
    // be.
    if (!stored.is_absolute()) return unexpected(damaged);
    return PathBookmark{stored, *device, *inode};
}

// Demands a directory, so a bookmark from makeFile() whose file is still in place gives
// notADirectory here.
Expected<PathBookmark::Resolution, BookmarkError> PathBookmark::resolve() const {
    auto st = directoryAt(path);
    if (!st) return unexpected(st.error());
    // Inode numbers are unique only within one device, so both must match. If device 8, inode 120
    // was stored and the folder was deleted and recreated as inode 135, this is false and the
    // result is the same path with isStale true.
    const bool same = static_cast<uint64_t>(st->st_dev) == device && static_cast<uint64_t>(st->st_ino) == inode;
    return Resolution{path, !same};
}

Expected<PathBookmark::Resolution, BookmarkError> PathBookmark::resolve(const Data& data) {
    auto bookmark = fromData(data);
    if (!bookmark) return unexpected(bookmark.error());
    return bookmark->resolve();
}

}  // namespace norvale::platform
