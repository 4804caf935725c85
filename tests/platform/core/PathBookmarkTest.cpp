/*
 * Checks that a bookmark stored as JSON bytes leads back to the same folder, or gives a distinct
 * error code when it cannot. Most tests build a real tree in a temporary directory, make a
 * bookmark there, and may change the disk before resolving. The path decides what is found; the
 * stored device and inode decide whether the result counts as stale. Expected numbers come from
 * stat on the same path, so nothing depends on one file system.
 */
#include "platform/core/PathBookmark.h"

#include "platform/core/Json.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>

using namespace norvale::platform;
namespace fs = std::filesystem;

namespace {

PathBookmark::Data bytes(const std::string& text) { return PathBookmark::Data(text.begin(), text.end()); }

}  // namespace

TEST(PathBookmarkTest, StoresPathDeviceAndInodeAndResolvesTheSameFolder) {
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "Videos";
    fs::create_directory(folder);

    // Given with a trailing "/" and a "." on the way, remembered as the plain absolute path.
    auto data = PathBookmark::makeData(folder.string() + "/./");
    ASSERT_TRUE(data);
    const Json stored = Json::parse(std::string(data->begin(), data->end()));
    // The input ends in "Videos/./" and must be stored as just "Videos" below the temporary
    // directory.
    EXPECT_EQ(stored.at("path"), folder.string());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(stored.at("device").get<uint64_t>(), static_cast<uint64_t>(st.st_dev));
    EXPECT_EQ(stored.at("inode").get<uint64_t>(), static_cast<uint64_t>(st.st_ino));
    auto resolved = PathBookmark::resolve(*data);
    ASSERT_TRUE(resolved);
    // The false is isStale: nothing touched the folder since makeData, so device and inode still
    // match.
    EXPECT_EQ(*resolved, (PathBookmark::Resolution{folder, false}));
}

TEST(PathBookmarkTest, ResolvesByPathAndTellsWhatChanged) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::optional<BookmarkError::Code> error;   // none: resolves
        bool stale;
    };
    // The path is not followed through a rename, so that row expects notFound. Looking up "chosen"
    // below a regular file fails with ENOTDIR rather than ENOENT, which is why the last row
    // expects notADirectory although the folder itself is gone.
    const Case cases[] = {
        {"unchanged", [](const fs::path&) {}, std::nullopt, false},
        {"folder made again: another inode", [](const fs::path& f) { fs::remove(f); fs::create_directory(f); },
         std::nullopt, true},
        {"folder renamed away", [](const fs::path& f) { fs::rename(f, f.string() + " old"); },
         BookmarkError::Code::notFound, false},
        {"a file in its place", [](const fs::path& f) { fs::remove(f); std::ofstream(f) << "x"; },
         BookmarkError::Code::notADirectory, false},
        {"parent replaced by a file", [](const fs::path& f) { fs::remove_all(f.parent_path()); std::ofstream(f.parent_path()) << "x"; },
         BookmarkError::Code::notADirectory, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const fs::path folder = fs::path(dir.path().toStdString()) / "parent" / "chosen";
        fs::create_directories(folder);
        auto data = PathBookmark::makeData(folder);
        ASSERT_TRUE(data);
        // Keep the old inode busy so a new folder cannot reuse its number.
        const fs::path keeper = fs::path(dir.path().toStdString()) / "keeper";
        fs::create_directory(keeper);
        // Selected by the start of the case's name, so rewording that row would switch this step
        // off. The original folder moves into keeper with its inode still in use; the case's own
        // fs::remove then finds nothing, which is not an error, and create_directory has to take a
        // different inode.
        if (std::string(c.name).starts_with("folder made again")) fs::rename(folder, keeper / "old");
        c.change(folder);

        auto resolved = PathBookmark::resolve(*data);
        if (c.error) {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error().code, *c.error);
            EXPECT_FALSE(description(resolved.error()).empty());
        } else {
            ASSERT_TRUE(resolved);
            EXPECT_EQ(resolved->url, folder);
            EXPECT_EQ(resolved->isStale, c.stale);
        }
    }
}

TEST(PathBookmarkTest, RefusesWhatIsNotABookmark) {
    // Each row breaks one requirement: parsable JSON, an absolute path, or both numbers present
    // and not negative. /tmp normally exists, so those rows must be refused for their fields, not
    // for a failed lookup.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "bookmark"},
        {"relative path", R"({"path":"Videos","device":1,"inode":2})"},
        {"no inode", R"({"path":"/tmp","device":1})"},
        {"negative device", R"({"path":"/tmp","device":-1,"inode":2})"},
        {"empty", ""},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        auto resolved = PathBookmark::resolve(bytes(text));
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().code, BookmarkError::Code::damaged);
    }
}

TEST(PathBookmarkTest, OnlyADirectoryCanBeBookmarked) {
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "file";
    std::ofstream(file) << "x";
    EXPECT_EQ(PathBookmark::make(file).error().code, BookmarkError::Code::notADirectory);
    // The parent exists here, so only the last component is missing.
    EXPECT_EQ(PathBookmark::make(file.parent_path() / "missing").error().code, BookmarkError::Code::notFound);
}

TEST(PathBookmarkTest, AFileBookmarkRemembersTheFileThroughALink) {
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString());
    const fs::path movie = folder / "movie.mp4";
    std::ofstream(movie) << "x";
    fs::create_symlink(movie, folder / "link.mp4");
    auto data = PathBookmark::makeFileData(folder / "." / "movie.mp4");
    ASSERT_TRUE(data);
    auto bookmark = PathBookmark::fromData(*data);
    ASSERT_TRUE(bookmark);
    struct stat st {};
    ASSERT_EQ(::stat(movie.c_str(), &st), 0);
    EXPECT_EQ(*bookmark, (PathBookmark{movie, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}));
    // stat follows the symlink, so the inode must be the movie's and not the link's own.
    EXPECT_EQ(PathBookmark::makeFile(folder / "link.mp4")->inode, static_cast<uint64_t>(st.st_ino));
    // The mirror of the folder case: an existing directory is refused when a file is asked for.
    EXPECT_EQ(PathBookmark::makeFile(folder).error().code, BookmarkError::Code::notAFile);
    EXPECT_EQ(PathBookmark::makeFile(folder / "missing.mp4").error().code, BookmarkError::Code::notFound);
}
