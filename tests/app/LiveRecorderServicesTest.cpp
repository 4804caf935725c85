// Session folders made in the recordings folder in use.

#include "app/LiveRecorderServices.h"

#include "app/TakeErrorTexts.h"
#include "library/CurrentRecordingsFolder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>

using namespace norvale;

TEST(LiveRecorderServicesTest, SessionFoldersNeedARecordingsFolderThatTakesThem) {
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    std::ofstream(root / "file") << "x";
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

    const auto none = createSessionFolderInUse(date, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(std::get<RecordingsFolderError>(none.error()), RecordingsFolderError::notChosen);

    const auto refused = createSessionFolderInUse(date, root / "file" / "Norvale");   // below a regular file
    ASSERT_FALSE(refused);
    EXPECT_TRUE(std::holds_alternative<platform::FileError>(refused.error()));

    const auto made = createSessionFolderInUse(date, root);
    ASSERT_TRUE(made);
    EXPECT_TRUE(std::filesystem::is_directory(made->url));
    EXPECT_EQ(made->url.string().rfind(root.string() + "/", 0), 0u) << "inside the recordings folder";
}

// The recordings folder deleted while the app runs is made again by the next take, inside the
// chosen folder; the chosen folder itself (perhaps a disk that is not mounted) never is. What
// the user reads names the folder and says what to do.
TEST(LiveRecorderServicesTest, ATakeMakesTheFoldersItNeedsButNeverTheChosenFolder) {
    QTemporaryDir dir;
    const std::filesystem::path chosen = std::filesystem::path(dir.path().toStdString()) / "Videos";
    std::filesystem::create_directories(chosen / "Norvale" / "Sessions");
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    setCurrentRecordingsFolder(chosen / "Norvale", true);

    std::filesystem::remove_all(chosen / "Norvale" / "Sessions");
    const auto first = createSessionFolderInUse(date, currentRecordingsFolder());
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::filesystem::is_directory(first->url));
    std::filesystem::remove_all(chosen / "Norvale");
    const auto second = createSessionFolderInUse(date, currentRecordingsFolder());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->url.parent_path(), chosen / "Norvale" / "Sessions");

    std::filesystem::remove_all(chosen);
    const auto unmounted = createSessionFolderInUse(date, currentRecordingsFolder());
    ASSERT_FALSE(unmounted);
    EXPECT_FALSE(std::filesystem::exists(chosen));
    const auto texts = errorTexts(RecordingFlow::PreparationError(std::get<platform::FileError>(unmounted.error())));
    EXPECT_EQ(texts.description, QString::fromUtf8("Norvale couldn’t make a folder for the recording in “%1”.")
                                     .arg(QString::fromStdString(chosen.string())));
    EXPECT_EQ(texts.failureReason, QStringLiteral("No such file or directory"));
    EXPECT_EQ(texts.recoverySuggestion, QString::fromUtf8("Check that the folder is still there and its disk is connected, or "
                                                          "choose another folder in Settings › Storage."));

    // A chosen folder that is itself named "Norvale" is never made again.
    std::filesystem::create_directories(chosen);
    setCurrentRecordingsFolder(chosen / "Norvale", false);
    EXPECT_FALSE(createSessionFolderInUse(date, currentRecordingsFolder()));
    EXPECT_FALSE(std::filesystem::exists(chosen / "Norvale"));
    resetCurrentRecordingsFolderForTesting();
}
