#include "library/ActiveRecordings.h"

#include "library/support/StorageTestSupport.h"
#include "platform/core/Logger.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace norvale;

using norvale::testing::otherProcessCanLock;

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
        platform::LogCapture log;
        ActiveRecordings::insert(folder);
        EXPECT_TRUE(ActiveRecordings::contains(folder));
        EXPECT_FALSE(ActiveRecordings::holdsLock(folder));
        // Only a lock that is refused is worth a line; a folder that cannot be opened is not.
        const std::vector<std::string> expected =
            c.create ? std::vector<std::string>{"Couldn’t lock take, so another copy of the app could recover it: "
                                                "Resource temporarily unavailable"}
                     : std::vector<std::string>{};
        EXPECT_EQ(log.messages("capture"), expected);
        ActiveRecordings::remove(folder);
        // The other lock still holds the folder until it is let go.
        EXPECT_EQ(ActiveRecordings::contains(folder), c.create);
        if (other >= 0) ::close(other);
        EXPECT_FALSE(ActiveRecordings::contains(folder));
    }
}

TEST(ActiveRecordingsTest, AFolderLockedByAnotherProcessIsHeldUntilThatProcessEnds) {
    QTemporaryDir dir;
    const SessionFolder folder{std::filesystem::path(dir.path().toStdString()) / "take"};
    std::filesystem::create_directory(folder.url);
    {
        norvale::testing::LockHolder other(folder.url);
        ASSERT_TRUE(other.isHolding());
        const int descriptors = norvale::testing::openDescriptorCount();
        EXPECT_TRUE(ActiveRecordings::contains(folder));
        EXPECT_EQ(norvale::testing::openDescriptorCount(), descriptors);
        EXPECT_FALSE(ActiveRecordings::holdsLock(folder));   // not this process's entry
        other.release();
        const int afterRelease = norvale::testing::openDescriptorCount();
        EXPECT_FALSE(ActiveRecordings::contains(folder));
        EXPECT_EQ(norvale::testing::openDescriptorCount(), afterRelease);
    }
    // The probe leaves no lock and no descriptor behind, and never follows a link to a folder.
    EXPECT_TRUE(otherProcessCanLock(folder.url));
    const SessionFolder link{folder.url.parent_path() / "link"};
    std::filesystem::create_directory_symlink(folder.url, link.url);
    norvale::testing::LockHolder again(folder.url);
    ASSERT_TRUE(again.isHolding());
    EXPECT_FALSE(ActiveRecordings::contains(link));
    EXPECT_FALSE(ActiveRecordings::contains(SessionFolder{folder.url / "missing"}));
}
