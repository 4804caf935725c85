#include "library/ActiveRecordings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace norvale;

namespace {

// Whether another process can take the folder's lock right now (flock(1) without waiting).
bool otherProcessCanLock(const std::filesystem::path& folder) {
    const std::string command = "flock -n '" + folder.string() + "' true";
    return std::system(command.c_str()) == 0;
}

}  // namespace

TEST(ActiveRecordingsTest, HoldsTheFolderLockUntilRemoved) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SessionFolder folder{std::filesystem::path(dir.path().toStdString()) / "take"};
    std::filesystem::create_directory(folder.url);
    ASSERT_TRUE(otherProcessCanLock(folder.url));

    ActiveRecordings::insert(folder);
    EXPECT_TRUE(ActiveRecordings::contains(folder));
    EXPECT_TRUE(ActiveRecordings::holdsLock(folder));
    EXPECT_FALSE(otherProcessCanLock(folder.url));
    // The same folder spelled differently is the same entry.
    const SessionFolder spelledOtherwise{folder.url.string() + "/./"};
    EXPECT_TRUE(ActiveRecordings::contains(spelledOtherwise));
    ActiveRecordings::insert(spelledOtherwise);

    ActiveRecordings::remove(spelledOtherwise);
    EXPECT_FALSE(ActiveRecordings::contains(folder));
    EXPECT_TRUE(otherProcessCanLock(folder.url));
}

TEST(ActiveRecordingsTest, KeepsAnEntryWithoutLockWhenTheFolderCannotBeLocked) {
    struct Case {
        const char* name;
        bool create;
    };
    const Case cases[] = {{"missing folder", false}, {"folder locked elsewhere", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const SessionFolder folder{std::filesystem::path(dir.path().toStdString()) / "take"};
        int other = -1;
        if (c.create) {
            std::filesystem::create_directory(folder.url);
            // flock belongs to an open file description: a second open of the folder conflicts
            // with the registry's own, as another process would.
            other = ::open(folder.url.c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(other, 0);
            ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        }
        ActiveRecordings::insert(folder);
        EXPECT_TRUE(ActiveRecordings::contains(folder));
        EXPECT_FALSE(ActiveRecordings::holdsLock(folder));
        ActiveRecordings::remove(folder);
        EXPECT_FALSE(ActiveRecordings::contains(folder));
        if (other >= 0) ::close(other);
    }
}
