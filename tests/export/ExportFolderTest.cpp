// The export folder on real trees: folder comparison through links and "..", the bookmark's
// saving (the recordings folder, its "Sessions", folders that cannot be remembered) and
// resolving (a deleted folder, a new folder at the same path), and the standard folder.
#include "export/ExportFolder.h"

#include "library/CurrentRecordingsFolder.h"
#include "platform/core/Logger.h"
#include "platform/core/PathBookmark.h"
#include "platform/core/UserDefaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace norvale;
namespace fs = std::filesystem;
using Resolution = ExportFolderBookmark::Resolution;

namespace {

// Builds a small tree with a recordings folder, its "Sessions", a sibling, an unrelated folder and
// links to the first two. The same folder can so be reached by several paths.
class ExportFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The current recordings folder outlives a fixture, so a value left by another test would
        // change what counts as the standard folder here.
        resetCurrentRecordingsFolderForTesting();
        root = fs::path(dir.path().toStdString());
        recordings = root / "Norvale";
        fs::create_directories(recordings / "Sessions" / "x");
        fs::create_directories(recordings / "Other");
        fs::create_directories(root / "Elsewhere");
        fs::create_directory_symlink(recordings, root / "link to recordings");
        fs::create_directory_symlink(recordings / "Sessions", root / "link to sessions");
        settings = std::make_unique<AppSettings>(defaults);
    }
    void TearDown() override { resetCurrentRecordingsFolderForTesting(); }

    QTemporaryDir dir;
    fs::path root;
    fs::path recordings;
    // Declared before the settings that are built on it, so it is destroyed after them.
    platform::UserDefaults defaults;
    std::unique_ptr<AppSettings> settings;
};

TEST_F(ExportFolderTest, ComparesCanonicalComponents) {
    struct Case {
        const char* name;
        fs::path a;
        fs::path b;
        bool same;
        bool aOutsideB;
    };
    // Comparing text would get several rows wrong. "Sessions/../Other" begins with the path of
    // "Sessions" but lies outside it, and "Sessions Old" shares its first letters but is another
    // component. "Sessions/new/deeper" does not exist, so the comparison must also work for paths
    // that cannot be fully resolved.
    const Case cases[] = {
        {"the folder itself", recordings, recordings, true, false},
        {"through a link", root / "link to recordings", recordings, true, false},
        {"with a trailing slash", recordings / "", recordings, true, false},
        {"through a detour", recordings / "Other" / "..", recordings, true, false},
        {"a folder inside", recordings / "Sessions" / "x", recordings / "Sessions", false, false},
        {"inside through a link", root / "link to sessions" / "x", recordings / "Sessions", false, false},
        {"in and out again by ..", recordings / "Sessions" / ".." / "Other", recordings / "Sessions", false, true},
        {"a name that only starts the same", recordings / "Sessions Old", recordings / "Sessions", false, true},
        {"a folder not made yet inside", recordings / "Sessions" / "new" / "deeper", recordings / "Sessions", false, false},
        {"somewhere else", root / "Elsewhere", recordings, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSameFolder(c.a, c.b), c.same);
        // A folder is not outside itself, so rows with the same folder expect false here, just as
        // rows with a folder inside do.
        EXPECT_EQ(isOutside(c.a, c.b), c.aOutsideB);
    }
}

TEST_F(ExportFolderTest, SavesChosenFoldersButNeverSessions) {
    struct Case {
        const char* name;
        fs::path chosen;
        std::optional<Resolution::Kind> kind;   // none: refused as inside "Sessions"
    };
    const Case cases[] = {
        {"the recordings folder is the standard one", recordings, Resolution::Kind::standard},
        {"the recordings folder through a link", root / "link to recordings", Resolution::Kind::standard},
        {"Sessions", recordings / "Sessions", std::nullopt},
        {"Sessions through a link", root / "link to sessions", std::nullopt},
        {"a folder inside Sessions", recordings / "Sessions" / "x", std::nullopt},
        {"out of Sessions again by ..", recordings / "Sessions" / ".." / "Other", Resolution::Kind::chosen},
        {"a sibling of Sessions", recordings / "Other", Resolution::Kind::chosen},
        {"somewhere else", root / "Elsewhere", Resolution::Kind::chosen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These bytes are a marker, not a real bookmark. Finding them afterwards proves that a
        // refused save wrote nothing, and losing them that an accepted one replaced or removed
        // them.
        const AppSettings::Bytes before = {1, 2, 3};
        settings->setExportFolderBookmark(before);
        auto saved = ExportFolderBookmark::save(c.chosen, *settings, recordings);
        if (!c.kind) {
            ASSERT_FALSE(saved);
            // The refusal goes by where the path leads: the link to "Sessions" is refused, while a
            // path that passes through "Sessions" and out again is accepted.
            EXPECT_EQ(saved.error(), ExportFolderError::insideSessionsFolder);
            EXPECT_EQ(settings->exportFolderBookmark(), before);
            continue;
        }
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->kind, *c.kind);
        if (*c.kind == Resolution::Kind::standard) {
            // The standard folder is stored as no bookmark at all, so the old value has to be
            // removed and not just left in place.
            EXPECT_FALSE(settings->exportFolderBookmark());
        } else {
            // The saved result carries the path as it was chosen, ".." included. What the bookmark
            // resolves to may be spelled differently, so that is compared as a folder and not as
            // text.
            EXPECT_EQ(*saved, Resolution::chosen(c.chosen, false));
            EXPECT_TRUE(isSameFolder(ExportFolderBookmark::resolve(*settings).url, c.chosen));
        }
    }
}

TEST_F(ExportFolderTest, AFolderThatCannotBeRememberedLeavesTheSettingAlone) {
    settings->setExportFolderBookmark(std::nullopt);
    platform::LogCapture log;
    // The bookmark is made from the folder on disk, so a path with nothing there cannot be saved,
    // even though it lies outside "Sessions".
    auto saved = ExportFolderBookmark::save(root / "not there", *settings, recordings);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), ExportFolderError::couldNotSave);
    EXPECT_FALSE(settings->exportFolderBookmark());
    EXPECT_EQ(log.countContaining("Couldn’t bookmark the export folder: "), 1);
}

TEST_F(ExportFolderTest, WithoutAnyRecordingsFolderEveryFolderIsChosen) {
    // No recordings folder is passed and none is set, so there is nothing to recognise as the
    // standard folder or as "Sessions", and even this path is simply a chosen one.
    auto saved = ExportFolderBookmark::save(recordings, *settings);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->kind, Resolution::Kind::chosen);
    // With the recordings folder in use, choosing it is choosing the standard folder.
    setCurrentRecordingsFolder(recordings);
    // The link leads to the recordings folder now in use, so the result names that folder itself
    // and not the link. The bookmark stored by the first save must be gone as well.
    auto again = ExportFolder::save(root / "link to recordings", *settings);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (ExportFolder{recordings, false}));
    EXPECT_FALSE(settings->exportFolderBookmark());
}

TEST_F(ExportFolderTest, ResolvesMissingAndReplacedFolders) {
    // Nothing has been stored yet, and that means the standard folder rather than an error.
    EXPECT_EQ(ExportFolderBookmark::resolve(*settings), Resolution::standard());

    const fs::path chosen = root / "Chosen";
    fs::create_directory(chosen);
    ASSERT_TRUE(ExportFolderBookmark::save(chosen, *settings, recordings));
    const AppSettings::Bytes original = *settings->exportFolderBookmark();
    EXPECT_EQ(ExportFolderBookmark::resolve(*settings), Resolution::chosen(chosen, false));

    // A new folder at the same path: stale, and the stored bookmark is made afresh.
    fs::rename(chosen, root / "old Chosen");   // keeps the old inode taken, so the new folder cannot get its number
    fs::create_directory(chosen);
    // Resolving has a side effect here: it reports the folder as stale once and stores a new
    // bookmark. The second call below therefore finds the same path no longer stale.
    EXPECT_EQ(ExportFolderBookmark::resolve(*settings), Resolution::chosen(chosen, true));
    EXPECT_NE(*settings->exportFolderBookmark(), original);
    EXPECT_EQ(ExportFolderBookmark::resolve(*settings), Resolution::chosen(chosen, false));

    // A deleted folder: unavailable, logged, and the bookmark stays for when it comes back.
    fs::remove(chosen);
    // This is the bookmark renewed above, so the comparison shows that a failed resolve, unlike a
    // stale one, leaves the setting untouched.
    const AppSettings::Bytes kept = *settings->exportFolderBookmark();
    platform::LogCapture log;
    EXPECT_EQ(ExportFolderBookmark::resolve(*settings), Resolution::unavailable());
    EXPECT_EQ(settings->exportFolderBookmark(), kept);
    EXPECT_EQ(log.countContaining("Export folder bookmark didn’t resolve: "), 1);
    // While the chosen folder is away, exports go to the standard folder and are not marked as
    // chosen. Since the bookmark is kept, this lasts no longer than the folder is missing.
    EXPECT_EQ(ExportFolder::fromResolution(Resolution::unavailable()), (ExportFolder{ExportFolder::standardURL(), false}));
}

TEST_F(ExportFolderTest, StandardFolderIsTheRecordingsFolderElseVideos) {
    const char* oldHome = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the text that getenv points to. The pointer is later
    // used just to tell whether the variable was set at all.
    const std::string saved = oldHome ? oldHome : "";
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);   // no user-dirs file: the default name
    // SetUp has cleared the current recordings folder, so this call has to fall back to the videos
    // folder.
    const fs::path videos = ExportFolder::standardURL();
    // Restored before the first expectation, so that no later test sees the temporary value. A
    // variable that was not set is removed again, as an empty one would not be the same.
    if (oldHome) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(videos.filename(), "Videos");
    setCurrentRecordingsFolder(recordings);
    // Once a recordings folder is set it takes precedence, without any export setting being
    // stored.
    EXPECT_EQ(ExportFolder::standardURL(), recordings);
    EXPECT_EQ(ExportFolder::fromResolution(Resolution::standard()), (ExportFolder{recordings, false}));
    // The flag tells a chosen folder from the standard one: it is true here and false in the line
    // above.
    EXPECT_EQ(ExportFolder::fromResolution(Resolution::chosen(root / "Elsewhere", false)), (ExportFolder{root / "Elsewhere", true}));
}

}  // namespace
