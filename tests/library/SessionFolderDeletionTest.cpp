#include "library/SessionFolderDeletion.h"
#include "support/PrivateMounts.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace norvale;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

}  // namespace

TEST(SessionFolderDeletionTest, DeletesARealFolderWithEverythingInIt) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path take = root / "take";
    const fs::path outside = root / "outside";
    fs::create_directories(take / "nested" / "deeper");
    fs::create_directories(outside);
    touch(take / "session.json");
    touch(take / "nested" / "deeper" / "screen.mov");
    touch(outside / "keep.txt");
    // Links inside the folder are removed, and what they point at stays.
    fs::create_directory_symlink(outside, take / "link-to-dir");
    fs::create_symlink(outside / "keep.txt", take / "link-to-file");

    ASSERT_TRUE(deleteSessionFolder(SessionFolder{take}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(take)));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST(SessionFolderDeletionTest, RefusesWhatIsNotARealFolder) {
    struct Case {
        const char* name;
        int expectedErrno;
    };
    const Case cases[] = {{"link to a folder", ENOTDIR}, {"regular file", ENOTDIR}, {"missing", ENOENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        const fs::path target = root / "target";
        fs::create_directory(target);
        touch(target / "screen.mov");
        const fs::path path = root / "take";
        if (std::string(c.name) == "link to a folder") fs::create_directory_symlink(target, path);
        if (std::string(c.name) == "regular file") touch(path);

        const auto result = deleteSessionFolder(SessionFolder{path});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.expectedErrno);
        EXPECT_TRUE(fs::exists(target / "screen.mov"));
    }
}

TEST(SessionFolderDeletionTest, AFolderThatCannotLeaveItsPlaceKeepsEverything) {
    if (!norvale::testing::kPrivateMounts) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    QTemporaryDir dir;
    const fs::path take = fs::path(dir.path().toStdString()) / "take";
    fs::create_directories(take / "nested");
    touch(take / "session.json");
    touch(take / "nested" / "screen.mov");
    {
        // A mount point can be neither moved nor removed.
        norvale::testing::BindMount mountPoint(take);
        ASSERT_TRUE(mountPoint.mounted) << std::strerror(errno);
        const auto result = deleteSessionFolder(SessionFolder{take});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, EBUSY);
        EXPECT_TRUE(fs::exists(take / "session.json"));
        EXPECT_TRUE(fs::exists(take / "nested" / "screen.mov"));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path().toStdString()), fs::directory_iterator()), 1)
        << "nothing is left beside it";
    ASSERT_TRUE(deleteSessionFolder(SessionFolder{take.string() + "/"}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(take)));
}
