#include "library/SessionFolderDeletion.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Logger.h"
#include "support/PrivateMounts.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace norvale;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// The id of a process that has ended: it names no process now.
pid_t endedProcess() {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    if (gone > 0) ::waitpid(gone, nullptr, 0);
    return gone;
}

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What a folder holds, entry by entry below it: the kind, and the bytes of a plain file or the
// target of a link.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = it->path().lexically_relative(folder);
        const fs::file_status status = it->symlink_status();
        std::string& what = contents[relative.string()];
        if (fs::is_symlink(status)) what = "link to " + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(status)) what = "file: " + read(it->path());
        else if (fs::is_directory(status)) what = "folder";
        else if (fs::is_fifo(status)) what = "fifo";
        else what = "other";
    }
    return contents;
}

}  // namespace

// A clean-up (a take with nothing recorded, a discarded take, retention, deletion after an
// export) removes the plain files the app writes, its hidden work files among them, and leaves
// everything else as it was: the user's files and folders, names that only look like the app's,
// and whatever sits under the app's names without being a plain file. The folder goes only when
// nothing is left in it.
TEST(SessionFolderDeletionTest, ACleanUpRemovesOnlyWhatTheAppWrote) {
    // The app's own files, each with bytes of its own.
    const std::vector<std::string> own = {
        "session.json", "screen.mov", "audio.mov", "camera.mov", "bubble.jsonl", "spaces.jsonl", "noise.jsonl", "edits.json",
        "bubble-edits.json", "thumbnail.jpg",
        // Work files: a movie's kept tail and its temporary copy, a rewrite's temporary movie, a
        // whole file half written.
        ".screen.mov.torn-tail", ".camera.mov.torn-tail.partial", ".audio.mov.recovering.mov", ".session.json.Xa9bQ2",
        ".thumbnail.jpg.k3J9zq"};
    struct Case {
        const char* name;
        // Puts the entries that must stay into the folder (after the app's files); false when
        // this machine cannot make them.
        std::function<bool(const fs::path& take, const fs::path& outside)> add;
        std::string leftLine;   // the log line for each entry left, "" when the folder goes
        int leftLines = 0;
    };
    const std::string foreign = "Left <private> in take: the app didn’t make it";
    const std::string notRegular = "Left <private> in take: it isn’t a regular file";
    const Case cases[] = {
        {"only the app's files", [](const fs::path&, const fs::path&) { return true; }, "", 0},
        {"a user's file and folder",
         [](const fs::path& take, const fs::path&) {
             write(take / "notes.txt", "my notes");
             fs::create_directory(take / "my notes");
             write(take / "my notes" / "draft.txt", "a draft");
             write(take / "my notes" / "session.json", "not the app's: not in the take's own folder");
             return true;
         },
         foreign, 2},
        {"names that only look like the app's",
         [](const fs::path& take, const fs::path&) {
             for (const char* name : {"screen.mov.bak", "Screen.mov", ".screen.mov.torn-tail.old", ".session.json.tmp",
                                      ".session.json.Xa9bQ2c", "edits.json.damaged-copy", "sessions.json"})
                 write(take / name, name);
             return true;
         },
         foreign, 7},
        {"FIFOs under a movie's name and a kept tail's",
         [](const fs::path& take, const fs::path&) {
             fs::remove(take / "screen.mov");
             fs::remove(take / ".screen.mov.torn-tail");
             return ::mkfifo((take / "screen.mov").c_str(), 0644) == 0 && ::mkfifo((take / ".screen.mov.torn-tail").c_str(), 0644) == 0;
         },
         notRegular, 2},
        {"links under the manifest's name and to a folder outside",
         [](const fs::path& take, const fs::path& outside) {
             fs::remove(take / "session.json");
             fs::create_symlink(outside / "keep.txt", take / "session.json");
             fs::create_directory_symlink(outside, take / "shared");
             return true;
         },
         "", 0},
        {"a device under the camera movie's name",
         [](const fs::path& take, const fs::path&) {
             fs::remove(take / "camera.mov");
             return ::mknod((take / "camera.mov").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
         },
         notRegular, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        const fs::path take = root / "take";
        const fs::path outside = root / "outside";
        fs::create_directories(take);
        fs::create_directories(outside);
        write(outside / "keep.txt", "outside");
        for (const std::string& name : own) write(take / name, "written by the app: " + name);
        // The copy of damaged edits that the editor keeps in the folder.
        const auto damaged = platform::keepDamagedFile(take / "edits.json");
        ASSERT_TRUE(damaged);
        write(take / "edits.json", "written by the app: edits.json");
        std::map<std::string, std::string> before = contentsOf(take);
        if (!c.add(take, outside)) {
            std::cout << "skipped: " << c.name << " can't be made here: " << std::strerror(errno) << "\n";
            continue;
        }
        std::map<std::string, std::string> expectedLeft;
        for (const auto& [name, what] : contentsOf(take))
            if (!before.count(name) || before[name] != what) expectedLeft[name] = what;
        const auto outsideBefore = contentsOf(outside);

        platform::LogCapture log;
        ASSERT_TRUE(cleanUpSessionFolder(SessionFolder{take}, lcApp()));

        if (expectedLeft.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(take)));
        } else {
            EXPECT_EQ(contentsOf(take), expectedLeft);
        }
        EXPECT_EQ(contentsOf(outside), outsideBefore);
        if (!c.leftLine.empty()) {
            EXPECT_EQ(log.count(c.leftLine), c.leftLines);
        }
        EXPECT_EQ(log.countContaining("Left"), static_cast<int>(std::count_if(expectedLeft.begin(), expectedLeft.end(), [](const auto& e) {
                                                    return e.first.find('/') == std::string::npos;
                                                })));
        EXPECT_EQ(log.countContaining("notes"), 0) << "the user's names stay private";
    }
}

// A link in the folder's own place is no folder to clean up: nothing it leads to is touched.
TEST(SessionFolderDeletionTest, ACleanUpRefusesALinkInTheFoldersPlace) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    fs::create_directory(root / "target");
    touch(root / "target" / "screen.mov");
    fs::create_directory_symlink(root / "target", root / "take");
    const auto result = cleanUpSessionFolder(SessionFolder{root / "take"}, lcApp());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ENOTDIR);
    EXPECT_TRUE(fs::exists(root / "target" / "screen.mov"));
    EXPECT_TRUE(fs::is_symlink(root / "take"));
}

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
        // A clean-up too fails before anything of the app's goes.
        const auto cleaned = cleanUpSessionFolder(SessionFolder{take}, lcApp());
        ASSERT_FALSE(cleaned);
        EXPECT_EQ(cleaned.error().code, EBUSY);
        EXPECT_TRUE(fs::exists(take / "session.json"));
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
    const pid_t gone = endedProcess();
    ASSERT_GT(gone, 0);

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

// A clean-up cut short by a quit or crash is finished as a clean-up: the app's files go, and a
// folder that holds anything else goes back to its own name with it.
TEST(SessionFolderDeletionTest, LaunchFinishesCleanUpsWhoseProcessIsGone) {
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "Norvale";
    const fs::path sessions = root / "Sessions";
    const pid_t gone = endedProcess();
    ASSERT_GT(gone, 0);
    const auto aside = [&](const std::string& name, int n) {
        const fs::path folder = sessions / ("." + name + ".cleaning-" + std::to_string(gone) + "-" + std::to_string(n));
        fs::create_directories(folder);
        touch(folder / "session.json");
        touch(folder / "screen.mov");
        return folder;
    };
    const fs::path onlyOurs = aside("2026-03-04 21-05-03", 1);
    const fs::path withNotes = aside("2026-03-05 10-00-00", 2);
    write(withNotes / "notes.txt", "mine");

    platform::LogCapture log;
    EXPECT_EQ(finishInterruptedDeletions(root), 2);
    EXPECT_FALSE(fs::exists(onlyOurs));
    EXPECT_FALSE(fs::exists(withNotes));
    EXPECT_EQ(contentsOf(sessions), (std::map<std::string, std::string>{{"2026-03-05 10-00-00", "folder"},
                                                                        {"2026-03-05 10-00-00/notes.txt", "file: mine"}}));
    EXPECT_EQ(log.count("Finished cleaning up " + onlyOurs.filename().string()), 1);
}
