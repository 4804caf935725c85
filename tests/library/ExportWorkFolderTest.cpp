/*
 * Checks the folders that hold an export's work files: how one is made, held and removed, which
 * root directories are refused, and what the clean-up at launch deletes. The tests use roots
 * inside temporary directories and judge the outcome from the file system (modes, entries, links)
 * and from locks tried or held by another process. The lock ties the parts together: a folder
 * stays locked while its owner has it, and the clean-up takes a properly named folder that nobody
 * holds as abandoned.
 */
#include "library/ExportWorkFolder.h"

#include "library/support/StorageTestSupport.h"
#include "platform/core/Logger.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace norvale;
using namespace norvale::testing;
namespace fs = std::filesystem;

namespace {

// lstat() describes the entry itself, so a link is not mistaken for the directory it leads to. The
// mask drops the file type and keeps the permission bits, so a private directory compares equal to
// 0700.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

class ExportWorkFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        cache = fs::path(m_dir.path().toStdString()) / "cache";
        // None of these directories is made here; create() has to make them, and the first test
        // checks the modes it gives them.
        root = cache / "org.norvale.Norvale" / "Exports";
    }
    QTemporaryDir m_dir;
    fs::path cache, root;
};

}  // namespace

TEST_F(ExportWorkFolderTest, MakesAPrivateLockedFolderAndRemovesItWhenLetGo) {
    fs::path url;
    {
        auto folder = ExportWorkFolder::create(root);
        ASSERT_TRUE(folder) << platform::logDescription(folder.error());
        url = folder->url();
        EXPECT_EQ(url.parent_path(), root);
        const std::string name = url.filename().string();
        EXPECT_TRUE(ExportWorkFolder::isWorkFolderName(name)) << name;
        // Upper-casing the name also turns "Export " into "EXPORT ", which is put back. The
        // comparison therefore fails on a lower-case letter in the rest: "Export 0f8f" would
        // become "Export 0F8F".
        EXPECT_EQ(name, QString::fromStdString(name).toUpper().replace("EXPORT ", "Export ").toStdString());
        EXPECT_EQ(modeOf(url), 0700u);
        EXPECT_EQ(modeOf(root), 0700u);
        EXPECT_EQ(modeOf(root.parent_path()), 0700u);
        // This lock is what tells another copy's clean-up that the folder is in use.
        EXPECT_FALSE(otherProcessCanLock(url));
        // A file and a subdirectory, so the removal at the end of the block has to take the
        // contents along.
        writeFile(url / "soundtrack.caf", "sound");
        fs::create_directory(url / "nested");

        // Moving hands the folder on; the moved-from owner removes nothing.
        ExportWorkFolder moved = std::move(*folder);
        EXPECT_TRUE(fs::exists(url));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(url)));
    EXPECT_TRUE(fs::is_empty(root));

    auto folder = ExportWorkFolder::create(root);
    ASSERT_TRUE(folder);
    const fs::path second = folder->url();
    ASSERT_TRUE(folder->remove());
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(folder->remove());   // a second call does nothing
}

TEST_F(ExportWorkFolderTest, UsesOnlyARootThatIsOurOwnRealDirectory) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root, const fs::path& outside)> prepare;
        int error;   // 0: the root is used
    };
    const Case cases[] = {
        {"root is a link", [](const fs::path& r, const fs::path& o) {
             fs::create_directories(r.parent_path());
             fs::create_directory_symlink(o, r);
         }, ELOOP},
        {"bundle folder is a link", [](const fs::path& r, const fs::path& o) {
             fs::create_directories(r.parent_path().parent_path());
             // The link's target gets an Exports folder of its own, so following the link would
             // lead to a usable root. The refusal then has to come from the link, not from a
             // missing directory.
             fs::create_directory(o / "Exports");
             fs::create_directory_symlink(o, r.parent_path());
         }, ELOOP},
        {"root is a file", [](const fs::path& r, const fs::path&) {
             fs::create_directories(r.parent_path());
             writeFile(r, "x");
         }, ENOTDIR},
        {"root belongs to someone else", [](const fs::path& r, const fs::path&) {
             fs::create_directories(r);
             ASSERT_EQ(::chown(r.c_str(), 65534, 65534), 0);
         }, EPERM},
        {"root open to everyone is tightened", [](const fs::path& r, const fs::path&) {
             // A directory of our own with too wide a mode is put right instead of refused: 0777
             // has to come out as 0700.
             fs::create_directories(r);
             ::chmod(r.c_str(), 0777);
         }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const fs::path base = dir.path().toStdString();
        // Used in place of the fixture's root, since a link or file made for one case would be in
        // the way of the next.
        const fs::path caseRoot = base / "cache" / "org.norvale.Norvale" / "Exports";
        const fs::path outside = base / "outside";
        fs::create_directory(outside);
        c.prepare(caseRoot, outside);
        // Listed after prepare(), which may itself put Exports there. A refused root must leave
        // nothing new behind a link.
        const auto outsideBefore = entries(outside);

        auto folder = ExportWorkFolder::create(caseRoot);
        if (c.error) {
            ASSERT_FALSE(folder);
            EXPECT_EQ(folder.error().code, c.error);
            EXPECT_EQ(entries(outside), outsideBefore);
        } else {
            ASSERT_TRUE(folder) << platform::logDescription(folder.error());
            EXPECT_EQ(modeOf(caseRoot), 0700u);
        }
    }
}

TEST_F(ExportWorkFolderTest, LaunchCleanUpRemovesOnlyAbandonedWorkFolders) {
    fs::create_directories(root);
    const fs::path outside = fs::path(m_dir.path().toStdString()) / "outside";
    fs::create_directory(outside);
    writeFile(outside / "keep.txt", "x");

    // Used again in the near-miss names below, so there only the prefix or the suffix can make the
    // difference.
    const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    // Left by a run that died: removed, and a link inside it is not followed.
    const fs::path abandoned = root / ("Export " + uuid);
    fs::create_directories(abandoned / "nested");
    writeFile(abandoned / "nested" / "mix.caf", "sound");
    fs::create_directory_symlink(outside, abandoned / "link");
    // create() makes upper-case names, but a lower-case one counts as a work folder too. Together
    // with `abandoned` it makes up the 2 removals expected below.
    const fs::path lowerCase = root / "Export 7c9e6679-7425-40de-944b-e07fc1f90ae7";
    fs::create_directory(lowerCase);
    // Held by another running copy: kept.
    const fs::path held = root / "Export 16FD2706-8BAF-433B-82EB-8C7FADA847DA";
    fs::create_directory(held);
    LockHolder otherCopy(held);
    ASSERT_TRUE(otherCopy.isHolding());
    // Held by this process's own export: kept.
    auto running = ExportWorkFolder::create(root);
    ASSERT_TRUE(running);
    // Not work folders: kept as they are.
    const fs::path linked = root / "Export 886313E1-3B8A-5372-9B90-0C9AEE199E5D";
    fs::create_directory_symlink(outside, linked);
    // The name has the right form but belongs to a plain file. The three after it are directories
    // whose names just miss: too short, a small "e" in front, and text after the identifier.
    writeFile(root / "Export 9B2C4A3D-1111-2222-3333-444455556666", "a file");
    fs::create_directory(root / "Export 1234");
    fs::create_directory(root / ("export " + uuid));
    fs::create_directory(root / ("Export " + uuid + " 2"));

    platform::LogCapture log;
    EXPECT_EQ(ExportWorkFolder::removeUnfinished(root), 2);

    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(fs::exists(lowerCase));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::exists(running->url()));
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(root / "Export 9B2C4A3D-1111-2222-3333-444455556666"));
    EXPECT_TRUE(fs::exists(root / "Export 1234"));
    EXPECT_TRUE(fs::exists(root / ("export " + uuid)));
    EXPECT_TRUE(fs::exists(root / ("Export " + uuid + " 2")));
    EXPECT_EQ(log.count("Removed the work files of an unfinished export"), 2);

    // Once the other copy has ended, its folder goes at the next launch.
    otherCopy.release();
    // One and not two: `running` still holds its own folder.
    EXPECT_EQ(ExportWorkFolder::removeUnfinished(root), 1);
    EXPECT_FALSE(fs::exists(held));
}

TEST_F(ExportWorkFolderTest, LaunchCleanUpNeverEntersARootThatIsALink) {
    const fs::path outside = fs::path(m_dir.path().toStdString()) / "outside";
    // A valid name that nobody holds: under a real root this folder would be removed, so only the
    // link in the root's place protects it.
    const fs::path victim = outside / "Export 0F8FAD5B-D9CB-469F-A165-70867728950E";
    fs::create_directories(victim);
    writeFile(victim / "important", "x");
    fs::create_directories(root.parent_path());
    fs::create_directory_symlink(outside, root);

    EXPECT_EQ(ExportWorkFolder::removeUnfinished(root), 0);
    EXPECT_TRUE(fs::exists(victim / "important"));
    // A root that doesn't exist gives 0 as well, so a launch before the first export has nothing
    // to handle.
    EXPECT_EQ(ExportWorkFolder::removeUnfinished(root / "missing"), 0);
}
