// Writing an export onto a full disk: a tiny tmpfs mounted in a mount namespace of this test
// process alone. The write ends with diskFull and the failure is logged.

#include "export/support/ExportRun.h"
#include "platform/core/Logger.h"
#include "support/TakeMaker.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sched.h>
#include <sys/mount.h>

namespace norvale {
namespace {

// Before any thread starts (a process with threads cannot leave its mount namespace): mounts of
// this process's own, which nobody else sees and which go with it.
const bool kPrivateMounts = [] {
    if (unshare(CLONE_NEWNS) != 0) return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

TEST(ExportDiskFullTest, WritingOntoAFullDiskFailsWithDiskFull) {
    if (!kPrivateMounts) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path full = std::filesystem::path(dir.filePath("full").toStdString());
    std::filesystem::create_directories(full);
    ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=32k"), 0) << std::strerror(errno);

    testing::TakeSpec spec;
    spec.frameCount = 60;
    auto take = testing::makeTake(spec);
    ASSERT_TRUE(take);
    const SessionMedia media = take->load();
    ExportOptions options;
    platform::LogCapture log;
    auto exported = test::exportMovie(media, EditDecisionList(take->duration()), options,
                                      std::filesystem::path(dir.filePath("work").toStdString()), full / "Export.mp4");
    umount(full.c_str());
    ASSERT_FALSE(exported);
    ASSERT_TRUE(exported.error().renderError);
    EXPECT_EQ(*exported.error().renderError, RenderError::diskFull());
    EXPECT_EQ(log.countContaining("Export failed: " + description(RenderError::diskFull()).toStdString()), 1);
}

}  // namespace
}  // namespace norvale
