// Finding a recording's exported movie through its bookmark, its stored path or the export
// folder in use, and never handing anything but a real ".mp4" file to the desktop.

#include "export/ExportedVideoOpener.h"

#include "export/ExportFolder.h"
#include "library/CurrentRecordingsFolder.h"
#include "platform/core/PathBookmark.h"
#include "platform/desktop/Workspace.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <fstream>

using namespace norvale;
namespace fs = std::filesystem;

namespace {

// The content is plain text, yet such files are expected to open below: the opener goes by the
// path and the kind of file, not by what is in it.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "movie";
}

// A bookmark of a file, as the export run remembers the movie it saved.
std::vector<uint8_t> fileBookmark(const fs::path& file) {
    // The bookmark holds the path together with the device and inode numbers, so the file must
    // exist by now. stat follows links and gives the numbers of a link's target.
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    platform::PathBookmark bookmark{file, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return *bookmark.data();
}

class ExportedVideoOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::path(m_dir.path().toStdString());
        recordings = base / "Norvale";
        fs::create_directories(recordings / "Sessions");
        setCurrentRecordingsFolder(recordings);
    }
    // The recordings folder is set for the whole process, so it is reset before another test can
    // see a path in a deleted directory.
    void TearDown() override { resetCurrentRecordingsFolderForTesting(); }

    // Builds a recording in which just the two export fields vary. The session folder is named but
    // not created, so the answer can't come from anything inside it.
    RecordingSummary summary(std::optional<SessionManifest::Export> lastExport, std::optional<QString> name) const {
        RecordingSummary r;
        r.folder = SessionFolder{recordings / "Sessions" / "S"};
        r.lastExport = std::move(lastExport);
        r.lastExportedFileName = std::move(name);
        return r;
    }

    QTemporaryDir m_dir;
    fs::path base, recordings;
    platform::UserDefaults defaults;
    AppSettings settings{defaults};
    platform::FakeWorkspace workspace;
    // Declared last because it is built on the settings and the workspace, which must be
    // constructed before it and outlive it.
    ExportedVideoOpener opener{settings, workspace};
};

}  // namespace

TEST_F(ExportedVideoOpenerTest, FindsTheMovieWhereTheRecordingSaysAndOpensOnlyRealMovies) {
    // This movie and the stored one share the name "Talk.mp4" but lie in different folders, so the
    // opened URL tells whether the bookmark or the stored path was followed.
    const fs::path moved = base / "Moved" / "Talk.mp4";
    const fs::path stored = base / "Exports" / "Talk.mp4";
    touch(moved);
    touch(stored);
    touch(recordings / "Standard.mp4");
    touch(base / "Chosen" / "Chosen.mp4");
    touch(base / "Exports" / "run.sh");
    touch(base / "Exports" / "evil.desktop");
    touch(base / "Exports" / "target.mp4");
    fs::create_symlink(base / "Exports" / "target.mp4", base / "Exports" / "link.mp4");
    // The link's own name ends in ".mp4" while its target is a script, so checking the extension
    // of the name isn't enough.
    fs::create_symlink(base / "Exports" / "run.sh", recordings / "script.mp4");
    // A directory with a movie's extension: the path exists and ends correctly, but it isn't a
    // regular file.
    fs::create_directories(base / "Exports" / "folder.mp4");
    touch(base / "outside.mp4");

    using Export = SessionManifest::Export;
    // Bytes that can't be read as a bookmark, which makes the opener fall back to the stored path.
    const std::vector<uint8_t> damaged = {'{', 'x'};
    struct Case {
        const char* name;
        std::optional<Export> lastExport;
        std::optional<QString> fileName;
        bool chooseFolder;
        std::optional<fs::path> opened;   // none: nothing is opened and the answer is false
    };
    // The cases fix the order of the search: bookmark, stored path, then the name in the export
    // folder. A later source isn't tried in place of a stored path that is gone: "Standard.mp4"
    // exists in the recordings folder, and still nothing opens.
    const std::vector<Case> cases = {
        {"the bookmark of a moved movie", Export{stored.string(), fileBookmark(moved)}, std::nullopt, false, moved},
        {"a bookmark that no longer resolves", Export{stored.string(), damaged}, std::nullopt, false, stored},
        {"a stored path", Export{stored.string(), std::nullopt}, QString("Standard.mp4"), false, stored},
        {"a stored path that is gone never tries the folder", Export{(base / "gone.mp4").string(), std::nullopt},
         QString("Standard.mp4"), false, std::nullopt},
        {"a name in the chosen export folder", std::nullopt, QString("Chosen.mp4"), true, base / "Chosen" / "Chosen.mp4"},
        {"a name in the recordings folder", std::nullopt, QString("Standard.mp4"), false, recordings / "Standard.mp4"},
        {"no export", std::nullopt, std::nullopt, false, std::nullopt},
        {"a script", Export{(base / "Exports" / "run.sh").string(), std::nullopt}, std::nullopt, false, std::nullopt},
        {"a desktop file", Export{(base / "Exports" / "evil.desktop").string(), std::nullopt}, std::nullopt, false,
         std::nullopt},
        {"a link to a movie", Export{(base / "Exports" / "link.mp4").string(), std::nullopt}, std::nullopt, false,
         std::nullopt},
        {"a bookmark of a link", Export{stored.string(), platform::PathBookmark{base / "Exports" / "link.mp4", 0, 0}.data().value()},
         std::nullopt, false, std::nullopt},
        {"a folder", Export{(base / "Exports" / "folder.mp4").string(), std::nullopt}, std::nullopt, false, std::nullopt},
        {"a relative path", Export{"Exports/target.mp4", std::nullopt}, std::nullopt, false, std::nullopt},
        {"a name that is a link", std::nullopt, QString("script.mp4"), false, std::nullopt},
        {"a name with a slash", std::nullopt, QString("../outside.mp4"), false, std::nullopt},
        {"a name leaving the folder", std::nullopt, QString(".."), false, std::nullopt},
        {"a name naming a folder below", std::nullopt, QString("Sessions"), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workspace.opened.clear();
        // The cases share one settings object, so each sets or clears the folder for itself.
        // Without the clearing, the folder chosen in one case would still be searched in the next.
        if (c.chooseFolder) ASSERT_TRUE(ExportFolder::save(base / "Chosen", settings));
        else settings.setExportFolderBookmark(std::nullopt);
        const bool opened = opener.openLastExport(summary(c.lastExport, c.fileName));
        EXPECT_EQ(opened, c.opened.has_value());
        // The list is compared as well as the answer, so a refused file must not have reached the
        // desktop at all, and an accepted one must have reached it exactly once.
        const std::vector<QUrl> expected =
            c.opened ? std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(c.opened->string()))}
                     : std::vector<QUrl>{};
        EXPECT_EQ(workspace.opened, expected);
    }
}

TEST_F(ExportedVideoOpenerTest, AMovieTheDesktopCannotOpenIsNotOpened) {
    touch(recordings / "Talk.mp4");
    workspace.opens = false;
    EXPECT_FALSE(opener.openLastExport(summary(std::nullopt, QString("Talk.mp4"))));
    // The request did reach the workspace, unlike the refused files above. The false answer here
    // is the desktop's own failure passed on.
    EXPECT_EQ(workspace.opened.size(), 1u);
}
