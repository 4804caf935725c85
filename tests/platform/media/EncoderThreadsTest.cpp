// The encoders' worker threads run at the process's priority and inside its CPU mask, however
// the encoder library sets them up, also in a process that may not raise a priority again.

#include "platform/media/AssetWriter.h"
#include "platform/media/EncoderThreads.h"
#include "support/TestChild.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norvale::platform {
namespace {

VideoOutputSettings videoSettings(VideoCodec codec) {
    VideoOutputSettings s;
    s.codec = codec;
    s.width = 640;
    s.height = 360;
    s.compression.averageBitRate = 4'000'000;
    s.compression.expectedSourceFrameRate = 60;
    s.compression.profileLevel =
        codec == VideoCodec::hevc ? VideoProfileLevel::hevcMainAutoLevel : VideoProfileLevel::h264HighAutoLevel;
    return s;
}

int niceOf(pid_t tid) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return errno == 0 ? nice : -100;
}

// Narrows the calling (main) thread's CPU mask to one core for the fixture's lifetime, so that a
// thread leaving the process's mask shows on any machine with two cores or more.
class NarrowedToOneCore {
public:
    NarrowedToOneCore() {
        CPU_ZERO(&m_saved);
        sched_getaffinity(0, sizeof m_saved, &m_saved);
        CPU_ZERO(&m_narrow);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &m_saved)) {
                CPU_SET(cpu, &m_narrow);
                break;
            }
        sched_setaffinity(0, sizeof m_narrow, &m_narrow);
    }
    ~NarrowedToOneCore() { sched_setaffinity(0, sizeof m_saved, &m_saved); }
    bool holds(pid_t tid) const {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(tid, sizeof set, &set) != 0) return true;   // it ended
        cpu_set_t outside;
        CPU_XOR(&outside, &set, &m_narrow);
        CPU_AND(&outside, &outside, &set);
        return CPU_COUNT(&outside) == 0;
    }

private:
    cpu_set_t m_saved;
    cpu_set_t m_narrow;
};

constexpr const char* kUnprivilegedVariable = "NORVALE_ENCODER_THREADS_UNPRIVILEGED";

// Opens each kind of encoder and checks the threads it started.
void expectEncoderThreadsAtTheProcesssPriorityAndInItsMask() {
    ASSERT_EQ(getpid(), gettid()) << "the process's nice value and mask are the main thread's";
    struct Case {
        const char* name;
        VideoCodec codec;
        bool realTime;   // a live take, or an export
    };
    const Case cases[] = {
        {"live hevc", VideoCodec::hevc, true},
        {"exported hevc", VideoCodec::hevc, false},
        {"exported h264", VideoCodec::h264, false},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NarrowedToOneCore narrowed;
        const int processNice = niceOf(getpid());
        const std::vector<pid_t> before = EncoderThreads::threadIds();
        auto writer = AssetWriter::create(dir.filePath(QStringLiteral("threads.mov")).toStdString());
        ASSERT_TRUE(writer);
        auto input = std::make_shared<AssetWriterInput>(MediaType::video, videoSettings(c.codec));
        input->setExpectsMediaDataInRealTime(c.realTime);
        (*writer)->add(input);
        ASSERT_TRUE((*writer)->startWriting());

        for (pid_t tid : EncoderThreads::threadIds()) {
            if (std::binary_search(before.begin(), before.end(), tid)) continue;
            EXPECT_TRUE(narrowed.holds(tid)) << "thread " << tid << " runs outside the process's cores";
            EXPECT_EQ(niceOf(tid), processNice) << "thread " << tid;
        }
        (*writer)->cancelWriting();
    }
}

// The checks in a process that may not raise a thread's priority once lowered, as a desktop
// user's: run as nobody when started as root.
// test-child: EncoderThreadsTest.UnprivilegedProcess
TEST(EncoderThreadsTest, UnprivilegedProcess) {
    if (!std::getenv(kUnprivilegedVariable)) GTEST_SKIP() << "runs only as the child of EncoderThreadsTest";
    if (geteuid() == 0) {
        ASSERT_EQ(setgid(65534), 0);
        ASSERT_EQ(setuid(65534), 0);
        prctl(PR_SET_DUMPABLE, 1);   // the leak checker stops this process's threads at exit
    }
    const int nice = niceOf(0);
    ASSERT_EQ(setpriority(PRIO_PROCESS, 0, nice + 1), 0);
    ASSERT_NE(setpriority(PRIO_PROCESS, 0, nice), 0) << "this process may raise priorities: nothing tested";
    expectEncoderThreadsAtTheProcesssPriorityAndInItsMask();
}

TEST(EncoderThreadsTest, EveryEncoderThreadHasTheProcesssNiceValueAndStaysInItsMask) {
    expectEncoderThreadsAtTheProcesssPriorityAndInItsMask();
    if (geteuid() != 0) return;   // this process is already unprivileged
    const pid_t child = norvale::testing::spawnTestChild("EncoderThreadsTest.UnprivilegedProcess", {std::string(kUnprivilegedVariable) + "=1"});
    ASSERT_NE(child, -1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged process failed";
}

}  // namespace
}  // namespace norvale::platform
