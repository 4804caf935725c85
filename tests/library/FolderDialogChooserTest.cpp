// test-resources: x11-desktop
// The real folder dialog on the test display, opened by RecordingsFolder::choose() and driven
// with xdotool as a user would.
#include "support/XcbPlatform.h"
#include "library/FolderDialogChooser.h"

#include "library/CurrentRecordingsFolder.h"
#include "library/RecordingsFolder.h"
#include "platform/core/UserDefaults.h"
#include "session/AppSettings.h"
#include "platform/core/UserFolders.h"
#include "support/FileDialogDriver.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace norvale;
using namespace norvale::testing;
namespace fs = std::filesystem;

namespace {

class FolderDialogChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        base = m_dir.path().toStdString();
        home = base / "home";
        fs::create_directories(home / "Videos");
        resetCurrentRecordingsFolderForTesting();
        model = std::make_unique<RecordingsFolder>(settings, chooser, home);
    }
    void TearDown() override { resetCurrentRecordingsFolderForTesting(); }

    // Opens the dialog through choose() and waits until it is shown and has the keyboard.
    QFileDialog* open() {
        task.emplace(model->choose());
        return activeFileDialog();
    }

    QTemporaryDir m_dir;
    fs::path base, home;
    platform::UserDefaults defaults;
    AppSettings settings{defaults};
    FolderDialogChooser chooser;
    std::unique_ptr<RecordingsFolder> model;
    std::optional<QCoro::Task<>> task;
};

}  // namespace

TEST_F(FolderDialogChooserTest, ATypedPathAndReturnChooseThatFolder) {
    const fs::path chosen = base / "Disk" / "Takes";
    fs::create_directories(chosen);
    QFileDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);

    // What the user sees: the prompt, the message, and the videos folder to start in.
    EXPECT_EQ(acceptButtonText(*dialog), "Choose");
    const auto* message = dialog->findChild<QLabel*>("folderChoiceMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), "Choose where to keep your recordings. They go in a folder named “Norvale” there.");
    EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), home / "Videos");

    ASSERT_TRUE(xdotool({"type", "--delay", "10", QString::fromStdString(chosen.string())}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(pumpUntil([&] { return task->isReady(); }));

    EXPECT_EQ(model->state(), RecordingsFolder::State::available(chosen / "Norvale"));
    EXPECT_TRUE(fs::is_directory(chosen / "Norvale"));
    EXPECT_TRUE(settings.recordingsFolderBookmark().has_value());
    EXPECT_EQ(visibleFileDialog(), nullptr);
}

TEST_F(FolderDialogChooserTest, EscapeChangesNothing) {
    QFileDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(pumpUntil([&] { return task->isReady(); }));

    EXPECT_EQ(model->state(), RecordingsFolder::State::notChosen());
    EXPECT_EQ(model->choiceError(), std::nullopt);
    EXPECT_FALSE(settings.recordingsFolderBookmark().has_value());
    EXPECT_EQ(currentRecordingsFolder(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(home / "Videos"));
}

TEST_F(FolderDialogChooserTest, AFolderNotMadeYetOpensAtItsNearestFolderAndNoneAtTheUsersVideosOrHome) {
    // An export folder that does not exist yet: the dialog opens in the nearest folder that does.
    const fs::path exports = home / "Videos" / "Norvale Exports" / "2026";
    FolderChoiceRequest request{QStringLiteral("Choose"), QStringLiteral("Choose where to save exported videos."), exports, nullptr};
    std::optional<QCoro::Task<std::optional<fs::path>>> asking;
    asking.emplace(chooser.chooseFolder(request));
    QFileDialog* dialog = activeFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), home / "Videos");
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(pumpUntil([&] { return asking->isReady(); }));

    // No folder, or one whose only existing ancestor is the root: the user's Videos or home, never "/".
    for (const std::optional<fs::path>& start : {std::optional<fs::path>{}, std::optional<fs::path>{"/no-such-folder/at-all"}}) {
        const fs::path opened = FolderDialogChooser::startingFolder(start);
        EXPECT_NE(opened, fs::path("/"));
        EXPECT_TRUE(fs::is_directory(opened)) << opened;
        const fs::path userHome = platform::userDatabaseHome().value_or(fs::path(QDir::homePath().toStdString()));
        EXPECT_TRUE(opened == userHome || opened.parent_path() == userHome) << opened;
    }
}
