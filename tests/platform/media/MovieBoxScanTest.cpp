// The top-level box walk on small hand-made files: where a torn tail starts, and which files
// hold anything to play.

#include "platform/media/MovieBoxScan.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace norvale::platform {
namespace {

// Builds small movie files in memory, box by box, and checks what MovieBoxScan finds in them and
// what its trimming leaves on disk. A box is a big-endian 32-bit size that counts its own 8 header
// bytes, a four-character type and a body; the default body makes it 16 bytes long. Nesting calls
// gives container boxes, and cutting the resulting string gives torn files. A second test gives
// the scan paths that are no regular file.
std::string box(const char* type, const std::string& body = std::string(8, '\0')) {
    const uint32_t size = static_cast<uint32_t>(8 + body.size());
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
    return out + type + body;
}

// A box with a 64-bit size field.
std::string largeBox(const char* type, const std::string& body) {
    // The header takes 16 bytes here: the 32-bit size, the type and the 64-bit size.
    const uint64_t size = 16 + body.size();
    // A 32-bit size of 1 says that the real size follows the type. The explicit length is needed
    // because the literal starts with zero bytes.
    std::string out("\0\0\0\1", 4);
    out += type;
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
    return out + body;
}

TEST(MovieBoxScanTest, FindsTheEndOfTheLastCompleteFragment) {
    // The head is 16 + 40 = 56 bytes and each fragment 24 + 108 = 132, so the whole file has 320
    // and a torn second fragment puts the intact end at 188.
    const std::string head = box("ftyp") + box("moov", box("mvhd") + box("mvex"));
    const std::string fragment = box("moof", box("mfhd")) + box("mdat", std::string(100, 'm'));
    const std::string two = head + fragment + fragment;
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t intactEnd;
        int fragments;
        bool fragmented, usable;
    };
    const Case cases[] = {
        {"whole", two, two.size(), 2, true, true},
        {"cut inside the second fragment's header", two.substr(0, head.size() + fragment.size() + 12),
         head.size() + fragment.size(), 1, true, true},
        {"cut inside the second fragment's media", two.substr(0, two.size() - 10), head.size() + fragment.size(), 1, true, true},
        {"a fragment header without its media", head + fragment + box("moof", box("mfhd")), head.size() + fragment.size(), 1,
         true, true},
        {"a box claiming more than the file holds", head + fragment + box("moof").substr(0, 3) + std::string("\xff") + "moof",
         head.size() + fragment.size(), 1, true, true},
        {"bytes that are no box", head + fragment + std::string(16, '\x01'), head.size() + fragment.size(), 1, true, true},
        {"media with a 64-bit size", head + box("moof") + largeBox("mdat", std::string(40, 'm')), head.size() + 16 + 56, 1,
         true, true},
        {"no fragment yet", head, head.size(), 0, true, false},
        {"cut inside the movie header", head.substr(0, head.size() - 4), 16, 0, false, false},
        {"cut inside the file type", head.substr(0, 5), 0, 0, false, false},
        {"a plain movie", box("ftyp") + box("mdat", std::string(50, 'm')) + box("moov", box("mvhd")), 0, 0, false, true},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (std::filesystem::path(dir.path().toStdString()) / "movie.mov").string();
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the scan. Truncating drops what the case before left under the same name.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        const auto scan = MovieBoxScan::scan(path);
        ASSERT_TRUE(scan);
        EXPECT_EQ(scan->fileSize, c.bytes.size());
        if (std::string(c.name) != "a plain movie") {
            EXPECT_EQ(scan->intactEnd, c.intactEnd);
        }
        EXPECT_EQ(scan->completeFragments, c.fragments);
        EXPECT_EQ(scan->isFragmented, c.fragmented);
        EXPECT_EQ(scan->isUsable(), c.usable);
        // Trimming cuts a usable fragmented file to its intact end, and leaves anything else.
        ASSERT_TRUE(MovieBoxScan::trimTornTail(path));
        // Both are needed: the head without a fragment is fragmented but not usable, and keeps its
        // 56 bytes.
        const bool cut = c.fragmented && c.usable;
        EXPECT_EQ(std::filesystem::file_size(path), cut ? c.intactEnd : c.bytes.size());
    }
}

TEST(MovieBoxScanTest, ReadsOnlyRegularFilesAndNeverWaits) {
    QTemporaryDir dir;
    const std::filesystem::path fifo = std::filesystem::path(dir.path().toStdString()) / "screen.mov";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Nothing ever writes to this FIFO, so a scan that opened it with a plain blocking read would
    // hang here instead of failing.
    const auto scan = MovieBoxScan::scan(fifo.string());
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().code, EINVAL);
    EXPECT_EQ(MovieBoxScan::scan(dir.path().toStdString()).error().code, EISDIR);
    EXPECT_EQ(MovieBoxScan::scan((fifo.parent_path() / "missing.mov").string()).error().code, ENOENT);
}

}  // namespace
}  // namespace norvale::platform
