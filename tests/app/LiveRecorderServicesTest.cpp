// Session folders made in the recordings folder in use.

#include "app/LiveRecorderServices.h"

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
