#include "library/SessionFolderDeletion.h"
#include "platform/core/Logger.h"
#include "support/PrivateMounts.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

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

// A deletion cut short by a quit or crash leaves the folder moved aside under a hidden name;
// the next launch finishes it, but never one that a running process is still working through.
TEST(SessionFolderDeletionTest, LaunchFinishesDeletionsWhoseProcessIsGone) {
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "Norvale";
    const fs::path sessions = root / "Sessions";
    // A process that has ended: its id names no process now.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

    const auto aside = [&](const std::string& name, pid_t pid) {
        const fs::path folder = sessions / ("." + name + ".deleting-" + std::to_string(pid) + "-3");
        fs::create_directories(folder / "nested");
        touch(folder / "screen.mov");
        touch(folder / "nested" / "file");
        return folder;
    };
    const fs::path interrupted = aside("2026-03-04 21-05-03", gone);
    const fs::path ours = aside("ours", ::getpid());
    const fs::path running = aside("running", ::getppid());
    fs::create_directories(sessions / ".hidden");
    fs::create_directories(sessions / "visible.deleting-1-1");

    platform::LogCapture log;
    EXPECT_EQ(finishInterruptedDeletions(root), 1);
    EXPECT_FALSE(fs::exists(interrupted));
    EXPECT_EQ(log.count("Finished deleting " + interrupted.filename().string()), 1);
    for (const fs::path& kept : {ours, running, sessions / ".hidden", sessions / "visible.deleting-1-1"}) {
        EXPECT_TRUE(fs::exists(kept)) << kept.filename();
    }
    EXPECT_EQ(finishInterruptedDeletions(root / "missing"), 0);
}
