// A torn movie repaired by launches that are stopped at every point of setting its tail aside
// (before the cut, after it, while it goes back) and then run again: the bytes are never lost
// and never doubled.

#include "platform/core/Logger.h"
#include "platform/media/MovieBoxScan.h"
#include "platform/media/MovieRewriter.h"
#include "platform/media/TornTail.h"
#include "platform/support/MovieWriting.h"
#include "support/FifoRelease.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;
using Step = TornTail::Step;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& path, const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream out(path, std::ios::binary | mode);
    out << bytes;
}

std::string box(const char* type, const std::string& body) {
    const uint32_t size = static_cast<uint32_t>(8 + body.size());
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
    return out + type + body;
}

// Boxes the scan takes for a movie with two complete fragments and a torn third, which the
// demuxer cannot open even without the tail: every attempt ends by putting the tail back.
std::string unreadableTornMovie() {
    const std::string fragment = box("moof", box("mfhd", std::string(8, '\0'))) + box("mdat", std::string(300, 'm'));
    const std::string torn = box("moof", box("mfhd", std::string(8, '\0'))) + box("mdat", std::string(5000, 't'));
    return box("ftyp", std::string(8, '\0')) + box("moov", box("mvhd", std::string(8, '\0')) + box("mvex", "")) + fragment +
           fragment + torn.substr(0, torn.size() - 1234);
}

// A real movie of three fragments whose last one is cut just inside its media.
const std::string& playableTornMovie() {
    static const std::string bytes = [] {
        QTemporaryDir dir;
        const std::string path = dir.filePath("whole.mov").toStdString();
        EXPECT_TRUE(testing::writeTestMovie(path, {{MediaType::video}}, 4.5));
        const std::string whole = readAll(path);
        // Cut a little way into the last fragment's media data.
        size_t lastMedia = std::string::npos;
        for (size_t at = 0; at + 8 <= whole.size();) {
            uint64_t size = 0;
            for (size_t i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(whole[at + i]);
            if (size < 8) break;
            if (whole.compare(at + 4, 4, "mdat") == 0) lastMedia = at;
            at += size;
        }
        EXPECT_NE(lastMedia, std::string::npos);
        return whole.substr(0, lastMedia + 16);
    }();
    return bytes;
}

// One launch that is stopped: at a step of its own, or after it had written `putBackBytes` of
// the tail back (a launch stopped while its put-back was under way).
struct Stop {
    Step at;
    size_t putBackBytes = 0;
};

class TornTailTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    fs::path path(const char* name) const { return fs::path(m_dir.path().toStdString()) / name; }
    bool hasTailFile() const { return fs::exists(path(".movie.mov.torn-tail")); }

    // Runs a launch that stops at `stop`; when the stop is inside the put-back, the launch is
    // stopped after its cut and the first bytes of the tail are then written back as a put-back
    // would have written them.
    void stoppedLaunch(const Stop& stop, const std::string& original) {
        const auto result = rewriteMovie(path("movie.mov").string(), [&](Step step) { return step == stop.at; });
        EXPECT_FALSE(result);
        if (stop.putBackBytes == 0) return;
        const auto found = MovieBoxScan::scan(path("movie.mov"));
        ASSERT_TRUE(found);
        writeAll(path("movie.mov"), original.substr(found->fileSize, stop.putBackBytes), std::ios::app);
    }

    QTemporaryDir m_dir;
};

struct Case {
    const char* name;
    std::vector<Stop> stops;   // launches stopped one after the other, before the last one runs through
};
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"not stopped", {}},
        {"stopped with the tail half copied aside", {{Step::tailCopied}}},
        {"stopped with the tail kept, before the cut", {{Step::tailKept}}},
        {"stopped right after the cut", {{Step::cut}}},
        {"stopped after one byte went back", {{Step::cut, 1}}},
        {"stopped with part of the tail back", {{Step::cut, 1233}}},
        {"stopped after the cut twice", {{Step::cut}, {Step::cut}}},
        {"stopped before the cut, then after it", {{Step::tailKept}, {Step::cut}}},
        {"stopped during the put-back, then before the cut", {{Step::cut, 600}, {Step::tailKept}}},
    };
    return all;
}

TEST_F(TornTailTest, AMovieThatCannotBeReadEndsWithItsOwnBytesWhereverTheLaunchesStopped) {
    const std::string original = unreadableTornMovie();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        writeAll(path("movie.mov"), original);
        for (const Stop& stop : c.stops) {
            stoppedLaunch(stop, original);
            // Between launches every byte is in the movie or in the tail file.
            const std::string now = readAll(path("movie.mov"));
            EXPECT_EQ(original.compare(0, now.size(), now), 0) << "the movie holds bytes of its own only";
            if (now.size() < original.size()) {
                EXPECT_TRUE(hasTailFile());
            }
        }
        EXPECT_FALSE(rewriteMovie(path("movie.mov").string()));
        EXPECT_TRUE(readAll(path("movie.mov")) == original) << "the movie is back as it was, once";
        EXPECT_FALSE(hasTailFile());
    }
}

TEST_F(TornTailTest, APlayableMovieEndsAsAnUninterruptedRepairLeavesItWhereverTheLaunchesStopped) {
    writeAll(path("reference.mov"), playableTornMovie());
    const auto expectedDuration = rewriteMovie(path("reference.mov").string());
    ASSERT_TRUE(expectedDuration);
    const std::string expected = readAll(path("reference.mov"));
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        writeAll(path("movie.mov"), playableTornMovie());
        for (const Stop& stop : c.stops) stoppedLaunch(stop, playableTornMovie());
        EXPECT_EQ(rewriteMovie(path("movie.mov").string()), expectedDuration);
        EXPECT_TRUE(readAll(path("movie.mov")) == expected);
        EXPECT_FALSE(hasTailFile());
    }
}

TEST_F(TornTailTest, AMovieWrittenToBeforeItsCutIsNeitherCutNorAppendedTo) {
    const std::string original = unreadableTornMovie();
    writeAll(path("movie.mov"), original);
    // Another writer adds to the movie between the scan and the cut.
    const auto result = rewriteMovie(path("movie.mov").string(), [&](Step step) {
        if (step == Step::tailKept) writeAll(path("movie.mov"), "+", std::ios::app);
        return false;
    });
    EXPECT_FALSE(result);
    EXPECT_TRUE(readAll(path("movie.mov")) == original + "+");
    EXPECT_FALSE(hasTailFile());
}

TEST_F(TornTailTest, ATailFileThatNoLongerFitsTheMovieIsKeptAndTheMovieLeftAlone) {
    const std::string original = unreadableTornMovie();
    writeAll(path("movie.mov"), original);
    stoppedLaunch({Step::cut}, original);
    const std::string tail = readAll(path(".movie.mov.torn-tail"));
    // The movie is replaced by another file meanwhile: the kept tail is not written into it.
    const std::string other = original.substr(0, 100);
    writeAll(path("movie.mov"), other);
    LogCapture log;
    EXPECT_FALSE(rewriteMovie(path("movie.mov").string()));
    EXPECT_TRUE(readAll(path("movie.mov")) == other);
    EXPECT_TRUE(readAll(path(".movie.mov.torn-tail")) == tail);
    EXPECT_EQ(log.countContaining("kept aside no longer fits it"), 1);
}

// What sits under the name of the kept tail or of its temporary copy but is no plain file was
// not made by a repair: the repair never waits on it, never reads or removes it, never cuts
// the movie on its account, and says why.
TEST_F(TornTailTest, AnythingButAPlainFileUnderATailsNameIsLeftAloneAndNeverWaitedOn) {
    const std::string original = unreadableTornMovie();
    struct Case {
        const char* name;
        const char* at;   // the name it takes
        std::function<bool(const fs::path&)> make;
    };
    const Case cases[] = {
        {"a FIFO as the tail", ".movie.mov.torn-tail", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
        {"a FIFO as the tail's temporary copy", ".movie.mov.torn-tail.partial",
         [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
        {"a link to a file as the tail", ".movie.mov.torn-tail",
         [](const fs::path& p) {
             writeAll(p.parent_path() / "elsewhere", "not a tail");
             fs::create_symlink(p.parent_path() / "elsewhere", p);
             return true;
         }},
        {"a folder as the tail", ".movie.mov.torn-tail", [](const fs::path& p) { return fs::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const fs::path folder = dir.path().toStdString();
        const fs::path movie = folder / "movie.mov";
        const fs::path entry = folder / c.at;
        writeAll(movie, original);
        ASSERT_TRUE(c.make(entry));
        const fs::file_type kind = fs::symlink_status(entry).type();
        const std::vector<fs::path> fifos = kind == fs::file_type::fifo ? std::vector<fs::path>{entry} : std::vector<fs::path>{};

        LogCapture log;
        std::optional<MediaTime> result = MediaTime::zero();
        EXPECT_TRUE(testing::endsWithoutWaitingOnFifos([&] { result = rewriteMovie(movie.string()); }, fifos))
            << "the repair waited on a FIFO";
        EXPECT_FALSE(result);
        EXPECT_TRUE(readAll(movie) == original) << "the movie was changed";
        EXPECT_EQ(fs::symlink_status(entry).type(), kind) << "it was removed or replaced";
        if (kind == fs::file_type::symlink) {
            EXPECT_TRUE(readAll(folder / "elsewhere") == "not a tail");
        }
        EXPECT_EQ(log.countContaining("isn’t a regular file"), 1);
    }
}

// A tail that cannot be kept is logged with the reason of the call that failed.
TEST_F(TornTailTest, ATailThatCannotBeKeptIsLoggedWithItsOwnReason) {
    writeAll(path("movie.mov"), unreadableTornMovie());
    LogCapture log;
    // Another repair kept its tail first, between this one's copy and its rename.
    rewriteMovie(path("movie.mov").string(), [&](Step step) {
        if (step == Step::tailCopied) writeAll(path(".movie.mov.torn-tail"), "another repair's tail");
        return false;
    });
    EXPECT_EQ(log.count("Couldn’t keep the unfinished end of movie.mov aside: File exists"), 1);
    EXPECT_TRUE(readAll(path(".movie.mov.torn-tail")) == "another repair's tail");
}

}  // namespace
}  // namespace norvale::platform
