#include "platform/core/AtomicFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace norvale::platform;
namespace fs = std::filesystem;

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
