/*
 * Follows the user's choice of a recordings folder from the chooser to the settings file and back
 * at the next launch. The fixture keeps home and config in a temporary folder; choose() queues an
 * answer for the scripted chooser and waits for the model to deal with it, and launch() rebuilds
 * the model from the settings file. The current recordings folder is shared by the whole process,
 * so it is reset around each test and wherever a test must prove that a launch set it.
 */
#include "library/RecordingsFolder.h"

#include "library/CurrentRecordingsFolder.h"
#include "library/support/StorageTestSupport.h"
#include "platform/core/Logger.h"
#include "platform/core/PathBookmark.h"
#include "platform/core/UserDefaults.h"
#include "session/AppSettings.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace norvale;
using namespace norvale::testing;
namespace fs = std::filesystem;

namespace {

// A temporary home with its own config folder and settings file, as a launch would see them.
class RecordingsFolderTest : public ::testing::Test {
protected:
    // The environment and the shared folder are put in order before launch(), because building the
    // model already restores a stored folder and publishes it.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        base = m_dir.path().toStdString();
        home = base / "home";
        fs::create_directories(home / ".config");
        // The value is copied into a string, since the pointer from getenv() may not survive the
        // setenv() that follows. An unset variable is kept apart from an empty one so that
        // TearDown can restore either.
        m_oldConfig = std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME")) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        settingsFile = home / ".config" / platform::kBundleIdentifier / "settings.json";
        resetCurrentRecordingsFolderForTesting();
        launch();
    }
    void TearDown() override {
        if (m_oldConfig) ::setenv("XDG_CONFIG_HOME", m_oldConfig->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        resetCurrentRecordingsFolderForTesting();
    }

    // A new process's view: settings read from the file, the folder restored from them.
    void launch() {
        // The model is built on the settings and the settings on the defaults, so they are taken
        // down from the top before the defaults are replaced.
        model.reset();
        settings.reset();
        defaults = std::make_unique<platform::UserDefaults>(settingsFile);
        settings = std::make_unique<AppSettings>(*defaults);
        model = std::make_unique<RecordingsFolder>(*settings, chooser, home);
    }
    // The answer must be queued before the model asks for it. nullopt stands for a cancelled
    // chooser.
    void choose(std::optional<fs::path> answer) {
        chooser.answers.push_back(std::move(answer));
        QCoro::waitFor(model->choose());
    }
    // The bookmark as the settings file holds it.
    std::optional<platform::PathBookmark> storedBookmark() const {
        // A second store opened on the same file shows what was written there, not what the
        // running model has in memory. A missing entry and one that can't be decoded both give
        // nullopt.
        platform::UserDefaults onDisk(settingsFile);
        auto data = onDisk.dataValue("recordingsFolderBookmark");
        if (!data) return std::nullopt;
        auto bookmark = platform::PathBookmark::fromData(*data);
        return bookmark ? std::optional(*bookmark) : std::nullopt;
    }
    fs::path makeFolder(const fs::path& path) {
        fs::create_directories(path);
        return path;
    }

    QTemporaryDir m_dir;
    std::optional<std::string> m_oldConfig;
    fs::path base, home, settingsFile;
    ScriptedChooser chooser;
    std::unique_ptr<platform::UserDefaults> defaults;
    // The settings file once the store's writes have landed.
    std::string settingsOnDisk() {
        defaults->flush();
        return readFile(settingsFile);
    }
    // These two come after the defaults and the chooser they refer to, so they are destroyed
    // first.
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<RecordingsFolder> model;
};

}  // namespace

TEST_F(RecordingsFolderTest, NothingChosenIsNotAnError) {
    platform::LogCapture log;
    // SetUp has launched once already, but before the capture began; this second launch is the one
    // whose messages are seen.
    launch();
    EXPECT_EQ(model->state(), RecordingsFolder::State::notChosen());
    EXPECT_FALSE(model->isAvailable());
    EXPECT_EQ(model->choiceError(), std::nullopt);
    EXPECT_EQ(currentRecordingsFolder(), std::nullopt);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(RecordingsFolderTest, ChoosingAFolderKeepsRecordingsInItsNorvaleFolder) {
    struct Case {
        const char* chosen;
        const char* recordings;   // relative to the test's folder
    };
    const Case cases[] = {
        {"home/Videos", "home/Videos/Norvale"},
        {"Disk/Norvale", "Disk/Norvale"},          // already the recordings folder: nothing inside
        {"Disk/norvale", "Disk/norvale/Norvale"},  // the name must match exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        const fs::path chosen = makeFolder(base / c.chosen);
        int changes = 0;
        // Set again in each pass because the launch() at the end replaces the model. That also
        // drops the handlers before the counters they refer to go out of scope.
        model->onChange = [&] { ++changes; };
        int stateChanges = 0;
        QObject::connect(model.get(), &RecordingsFolder::stateChanged, [&] { ++stateChanges; });

        choose(chosen);

        EXPECT_EQ(model->state(), RecordingsFolder::State::available(base / c.recordings));
        EXPECT_EQ(model->choiceError(), std::nullopt);
        EXPECT_EQ(currentRecordingsFolder(), base / c.recordings);
        EXPECT_TRUE(fs::is_directory(base / c.recordings));
        // Catches one level too many, such as Disk/Norvale/Norvale when Disk/Norvale itself was
        // chosen.
        EXPECT_FALSE(fs::exists(base / c.recordings / "Norvale"));
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(stateChanges, 1);
        // The settings file remembers the folder the user chose, not the one made inside it.
        const auto stored = storedBookmark();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->path, chosen);
        // The next launch finds the same folder.
        launch();
        EXPECT_EQ(model->state(), RecordingsFolder::State::available(base / c.recordings));
    }
}

TEST_F(RecordingsFolderTest, LaunchRestoresTheStoredFolderOrSaysItIsUnavailable) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& chosen)> change;   // between the two launches
        bool available;
        bool bookmarkRewritten;
        std::vector<std::string> logLines;   // all in "settings", at error level
    };
    const Case cases[] = {
        {"folder still there", [](const fs::path&) {}, true, false, {}},
        {"recordings folder deleted: made again inside the chosen one",
         [](const fs::path& chosen) { fs::remove_all(chosen / "Norvale"); }, true, false, {}},
        {"chosen folder made again: the bookmark is rewritten first",
         [](const fs::path& chosen) {
             // The inode number of a deleted folder can be given to the next one made, and the new
             // folder could then pass for the old. Renaming keeps the number in use, so the two
             // are sure to differ.
             fs::rename(chosen, chosen.parent_path() / "old");   // keeps the old inode taken
             fs::create_directory(chosen);
         },
         true, true, {}},
        {"chosen folder deleted: unavailable, nothing made again",
         [](const fs::path& chosen) { fs::remove_all(chosen); }, false, false,
         {"Recordings folder bookmark didn’t resolve: The folder couldn’t be found."}},
        {"a file where the recordings folder was",
         [](const fs::path& chosen) {
             // The chosen folder itself stays, so its bookmark still resolves and is not
             // rewritten; the launch fails one step later, when it has to make the folder inside.
             fs::remove_all(chosen / "Norvale");
             writeFile(chosen / "Norvale", "x");
         },
         false, false,
         {"Couldn’t create the recordings folder: Not a directory",
          "Couldn’t open the recordings folder: Norvale couldn’t make its folder there."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const fs::path chosen = makeFolder(fs::path(dir.path().toStdString()) / "Disk" / "Recordings");
        // The model still carries the outcome of the case before, which may be unavailable, so
        // this also shows that a new choice recovers from that.
        choose(chosen);
        ASSERT_TRUE(model->isAvailable());
        const auto before = storedBookmark();
        c.change(chosen);
        // Without this the folder published by choose() would still be set, and the checks below
        // could pass without the launch doing anything.
        resetCurrentRecordingsFolderForTesting();

        platform::LogCapture log;
        launch();

        if (c.available) {
            EXPECT_EQ(model->state(), RecordingsFolder::State::available(chosen / "Norvale"));
            EXPECT_EQ(currentRecordingsFolder(), chosen / "Norvale");
        } else {
            EXPECT_EQ(model->state(), RecordingsFolder::State::unavailable());
            EXPECT_EQ(currentRecordingsFolder(), std::nullopt);
            // Holds when nothing is there and also when a plain file has the name.
            EXPECT_FALSE(fs::is_directory(chosen / "Norvale"));
        }
        const auto after = storedBookmark();
        // The bookmark stays in the settings even when the folder is unavailable; a failed launch
        // doesn't forget the choice.
        ASSERT_TRUE(after);
        EXPECT_EQ(*after != *before, c.bookmarkRewritten);
        if (c.bookmarkRewritten) {
            // A rewritten bookmark must describe the new folder, or the next launch would find it
            // stale again.
            EXPECT_FALSE(after->resolve()->isStale);
        }
        EXPECT_EQ(log.messages(), c.logLines);
        for (const auto& record : log.records()) {
            EXPECT_EQ(record.category, "settings");
            EXPECT_EQ(record.level, platform::LogLevel::error);
        }
    }
}

TEST_F(RecordingsFolderTest, AFailedChoiceKeepsThePreviousFolderAndACancelKeepsTheError) {
    const fs::path previous = makeFolder(base / "Previous");
    choose(previous);
    ASSERT_TRUE(model->isAvailable());
    // The whole text of the file is kept, so a later comparison notices a change to any setting,
    // not just to the bookmark.
    const std::string settingsBefore = settingsOnDisk();

    // The recordings folder cannot be made: a file has its name.
    const fs::path blocked = makeFolder(base / "Blocked");
    writeFile(blocked / "Norvale", "x");
    int changes = 0;
    model->onChange = [&] { ++changes; };
    int errorChanges = 0;
    QObject::connect(model.get(), &RecordingsFolder::choiceErrorChanged, [&] { ++errorChanges; });
    platform::LogCapture log;
    choose(blocked);
    EXPECT_EQ(model->choiceError(), RecordingsFolderError::couldNotCreate);
    // The old folder stays in use in the model, in the shared value and on disk, and onChange
    // stays silent because nothing a listener relies on has moved.
    EXPECT_EQ(model->state(), RecordingsFolder::State::available(previous / "Norvale"));
    EXPECT_EQ(currentRecordingsFolder(), previous / "Norvale");
    EXPECT_EQ(settingsOnDisk(), settingsBefore);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(log.count("Couldn’t create the recordings folder: Not a directory"), 1);

    // A cancelled chooser changes nothing, not even the error.
    choose(std::nullopt);
    EXPECT_EQ(model->choiceError(), RecordingsFolderError::couldNotCreate);
    EXPECT_EQ(model->state(), RecordingsFolder::State::available(previous / "Norvale"));
    EXPECT_EQ(errorChanges, 1);

    // A folder that vanished before it could be remembered.
    choose(base / "Gone");
    // makeFolder() is left out for this path, so it never exists and the bookmark is what fails.
    // The new error takes the place of the earlier one.
    EXPECT_EQ(model->choiceError(), RecordingsFolderError::couldNotSave);
    EXPECT_EQ(log.count("Couldn’t bookmark the recordings folder: The folder couldn’t be found."), 1);
    EXPECT_EQ(settingsOnDisk(), settingsBefore);

    // A good choice clears it.
    choose(makeFolder(base / "Next"));
    EXPECT_EQ(model->choiceError(), std::nullopt);
    EXPECT_EQ(changes, 1);
    // One signal for each time the error took a new value: none to couldNotCreate, then to
    // couldNotSave, then back to none. The cancel added nothing, and only the good choice counted
    // as a folder change.
    EXPECT_EQ(errorChanges, 3);
}

TEST_F(RecordingsFolderTest, TheChooserStartsInTheVideosFolderThenBesideTheFolderInUse) {
    const fs::path videos = makeFolder(home / "Filme");
    // Written after SetUp's launch, so the model has to look it up when it opens the chooser. The
    // folder is called Filme so that a fixed default of Videos could not pass, and $HOME has to
    // mean the home given to the model, as the test leaves that variable alone.
    writeFile(home / ".config" / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    choose(std::nullopt);
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].prompt, "Choose");
    EXPECT_EQ(chooser.requests[0].startingDirectory, videos);
    EXPECT_EQ(chooser.requests[0].message,
              "Choose where to keep your recordings. They go in a folder named “Norvale” there.");

    const fs::path chosen = makeFolder(base / "Disk" / "Takes");
    choose(chosen);
    choose(std::nullopt);
    ASSERT_EQ(chooser.requests.size(), 3u);
    // The third request is the one made while a folder is in use. It starts in the folder the user
    // picked, not in the Norvale folder inside it, and its message adds that earlier recordings
    // are not moved.
    EXPECT_EQ(chooser.requests[2].startingDirectory, chosen);
    EXPECT_EQ(chooser.requests[2].message,
              "Choose where to keep new recordings. They go in a folder named “Norvale” there. "
              "Recordings you’ve already made stay where they are.");
}
