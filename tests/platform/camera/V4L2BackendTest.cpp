// The real V4L2 backend as far as it runs without a camera: an empty device directory, a
// character device that is no camera, and a real camera when the machine has one.

#include "platform/camera/V4L2Backend.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace norvale::platform;

namespace {

int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace

TEST(V4L2BackendTest, EmptyDirectoryListsNoCameraAndNoAccessQuestion) {
    QTemporaryDir dir;
    V4L2Backend backend(dir.path().toStdString());
    EXPECT_TRUE(backend.listNodes().empty());
    EXPECT_EQ(backend.access(), CameraAccess::noNodes);
}

TEST(V4L2BackendTest, CharacterDeviceThatIsNoCameraIsRefusedWithNothingLeftOpen) {
    QTemporaryDir dir;
    const std::string node = dir.path().toStdString() + "/video0";
    // The null device under a camera's name: a character device that does not speak V4L2.
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) std::filesystem::create_symlink("/dev/null", node);
    V4L2Backend backend(dir.path().toStdString());
    const int before = openDescriptors();

    EXPECT_TRUE(backend.listNodes().empty());
    auto described = backend.describe(node);
    ASSERT_FALSE(described);
    EXPECT_EQ(described.error().code, CameraDeviceError::Code::notACamera);
    auto opened = backend.open(CameraNode{"null", "null", node, {}});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, CameraDeviceError::Code::notACamera);
    EXPECT_EQ(backend.access(), CameraAccess::noNodes);   // it opens, but there is no camera to ask about

    EXPECT_EQ(openDescriptors(), before);
}

TEST(V4L2BackendTest, MissingNodeIsADisconnection) {
    QTemporaryDir dir;
    V4L2Backend backend(dir.path().toStdString());
    auto opened = backend.open(CameraNode{"gone", "gone", dir.path().toStdString() + "/video3", {}});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, CameraDeviceError::Code::disconnected);
}

TEST(V4L2BackendTest, RealCameraStreamsAFrame) {
    V4L2Backend backend;
    const auto nodes = backend.listNodes();
    if (nodes.empty()) GTEST_SKIP() << "no camera on this machine";
    const CameraNode& node = nodes.front();
    ASSERT_FALSE(node.formats.empty());
    auto stream = backend.open(node);
    ASSERT_TRUE(stream) << stream.error().detail;
    ASSERT_TRUE((*stream)->start(node.formats.front(), 30));
    for (int i = 0; i < 100; ++i) {
        auto frame = (*stream)->dequeue(100);
        ASSERT_TRUE(frame);
        if (*frame) {
            EXPECT_FALSE((*frame)->bytes.empty());
            return;
        }
    }
    ADD_FAILURE() << "no frame from " << node.name;
}
