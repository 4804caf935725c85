#include "platform/core/AtomicFile.h"
#include "support/FifoRelease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace norvale::platform;
namespace fs = std::filesystem;

// Every change of the process's umask made while a test watches goes through here: the
// executable's definition takes the place of the C library's for the code linked into it.
namespace {
std::atomic<bool> g_watchUmask{false};
std::atomic<int> g_umaskChanges{0};
}  // namespace

extern "C" mode_t umask(mode_t mask) {
    if (g_watchUmask.load()) ++g_umaskChanges;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {
fs::path makeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "norvale-atomic-XXXXXX").string();
    return mkdtemp(tmpl.data());
}
}  // namespace

TEST(AtomicFileTest, ReplacesWholeAndReportsFailures) {
    const fs::path dir = makeTempDir();
    const fs::path file = dir / "session.json";
    ASSERT_TRUE(writeFileAtomically(file, "first"));
    ASSERT_TRUE(writeFileAtomically(file, "second, longer"));
    EXPECT_EQ(*readWholeFile(file), "second, longer");
    // A path below a regular file cannot be written, and nothing is left behind.
    auto failed = writeFileAtomically(file / "child.json", "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ENOTDIR);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(AtomicFileTest, ReaderNeverSeesAPartialFile) {
    const fs::path dir = makeTempDir();
    const fs::path file = dir / "session.json";
    const std::string a(200'000, 'a');
    const std::string b(300'000, 'b');
    ASSERT_TRUE(writeFileAtomically(file, a));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 200 && !stop; ++i) ASSERT_TRUE(writeFileAtomically(file, i % 2 ? a : b));
        stop = true;
    });
    int reads = 0;
    while (!stop) {
        auto text = readWholeFile(file);
        ASSERT_TRUE(text);
        ASSERT_TRUE(*text == a || *text == b) << "torn read of " << text->size() << " bytes";
        ++reads;
    }
    writer.join();
    EXPECT_GT(reads, 0);
    fs::remove_all(dir);
}

TEST(AtomicFileTest, WritesLeaveTheProcessUmaskAlone) {
    // The umask is shared by every thread: a write that cleared it for a moment would let a
    // movie or folder created meanwhile come out writable by everyone.
    const fs::path dir = makeTempDir();
    const mode_t mask = ::umask(0);
    ::umask(mask);
    g_umaskChanges = 0;
    g_watchUmask = true;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writeFileAtomically(dir / "settings.json", "{}"));
    g_watchUmask = false;
    EXPECT_EQ(g_umaskChanges.load(), 0) << "writing a file changed the process umask";
    struct stat st {};
    ASSERT_EQ(::stat((dir / "settings.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    fs::remove_all(dir);
}

// What a second process may find where the damaged file was: only the damaged file itself is
// ever moved aside.
TEST(AtomicFileTest, ADamagedFileIsKeptAsideOnlyWhileItIsStillTheOneFoundDamaged) {
    const std::string damaged = "{\"flag\": tr";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> meanwhile;
        int error;   // 0: moved aside
        std::string left;   // what the path holds afterwards; empty: nothing
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&) {}, 0, ""},
        {"replaced by another process's fresh file",
         [](const fs::path& file) { ASSERT_TRUE(writeFileAtomically(file, "{\"fresh\":{\"bool\":true}}")); },
         ESTALE, "{\"fresh\":{\"bool\":true}}"},
        {"rewritten in place with other bytes", [](const fs::path& file) { std::ofstream(file) << "{}"; }, ESTALE, "{}"},
        {"already moved aside", [](const fs::path& file) { fs::rename(file, file.string() + ".elsewhere"); }, ENOENT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = makeTempDir();
        const fs::path file = dir / "settings.json";
        std::ofstream(file) << damaged;
        const auto found = readWholeFileAndIdentity(file);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->bytes, damaged);
        c.meanwhile(file);
        const auto kept = keepDamagedFile(file, found->identity);
        if (c.error == 0) {
            ASSERT_TRUE(kept);
            EXPECT_EQ(*readWholeFile(*kept), damaged);
        } else {
            ASSERT_FALSE(kept);
            EXPECT_EQ(kept.error().code, c.error);
        }
        EXPECT_EQ(fs::exists(file), !c.left.empty());
        if (!c.left.empty()) {
            EXPECT_EQ(*readWholeFile(file), c.left);
        }
        int copies = 0;
        for (const auto& entry : fs::directory_iterator(dir))
            copies += entry.path().filename().string().rfind("settings.json.damaged-", 0) == 0;
        EXPECT_EQ(copies, c.error == 0 ? 1 : 0);
        if (kept) {
            EXPECT_TRUE(isDamagedCopyName(kept->filename().string(), "settings.json"));
            EXPECT_FALSE(isDamagedCopyName(kept->filename().string(), "edits.json"));
        }
        fs::remove_all(dir);
    }
}

// Whatever is in a file's place, opening it never waits: only a regular file opens, and a link
// only when the caller follows links.
TEST(AtomicFileTest, OpensOnlyRegularFilesAndNeverWaits) {
    const fs::path dir = makeTempDir();
    std::ofstream(dir / "file") << "bytes";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link to file");
    fs::create_symlink(dir / "fifo", dir / "link to fifo");
    const bool hasDevice = ::mknod((dir / "device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
    struct Case {
        const char* name;
        FileAccess access;
        Links links;
        int error;   // 0: opened
    };
    const Case cases[] = {
        {"file", FileAccess::read, Links::refuse, 0},
        {"file", FileAccess::readWrite, Links::refuse, 0},
        {"fifo", FileAccess::read, Links::refuse, EINVAL},
        {"fifo", FileAccess::readWrite, Links::refuse, EINVAL},
        {"fifo", FileAccess::write, Links::refuse, ENXIO},   // nobody reads it
        {"device", FileAccess::read, Links::refuse, EINVAL},
        {"folder", FileAccess::read, Links::refuse, EISDIR},
        {"link to file", FileAccess::read, Links::refuse, ELOOP},
        {"link to file", FileAccess::read, Links::follow, 0},
        {"link to fifo", FileAccess::read, Links::follow, EINVAL},
        {"missing", FileAccess::read, Links::refuse, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.access == FileAccess::read ? ", read" : ", write") +
                     (c.links == Links::follow ? ", following links" : ""));
        if (std::string(c.name) == "device" && !hasDevice) continue;
        std::optional<Expected<RegularFile, FileError>> opened;
        EXPECT_TRUE(norvale::testing::endsWithoutWaitingOnFifos([&] { opened = openRegularFile(dir / c.name, c.access, c.links); },
                                                                {dir / "fifo"}))
            << "opening waited";
        ASSERT_TRUE(opened);
        if (c.error != 0) {
            ASSERT_FALSE(*opened);
            EXPECT_EQ((*opened).error().code, c.error);
            continue;
        }
        ASSERT_TRUE(*opened);
        EXPECT_EQ((*opened)->size, 5u);
        // The descriptor of a regular file blocks as usual.
        EXPECT_EQ(::fcntl((*opened)->file.fd, F_GETFL) & O_NONBLOCK, 0);
    }
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    fs::remove_all(dir);
}
