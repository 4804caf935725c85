// Takes recorded by the engine and then cut off where a kill, a power loss or a full disk
// leaves them: inside a fragment's header, inside its media data, between fragments, inside the
// movie's own header; and recovered as the next launch does.

#include "library/ActiveRecordings.h"
#include "library/CrashRecovery.h"
#include "library/support/StorageTestSupport.h"
#include "platform/core/Logger.h"
#include "platform/media/Asset.h"
#include "platform/media/MovieBoxScan.h"
#include "platform/support/MovieProbe.h"
#include "session/SessionMedia.h"
#include "support/PrivateMounts.h"
#include "support/TakeMaker.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace norvale;
using namespace norvale::testing;
namespace fs = std::filesystem;
using Status = SessionManifest::Status;

namespace {

constexpr int kFrameRate = 30;
constexpr double kFrameSeconds = 1.0 / kFrameRate;
// The engine cuts a fragment every 2 s of media (the first after 1 s).
constexpr double kFragmentSeconds = 2.0;

// A top-level box of a movie file, read here independently of the code under test.
struct TopBox {
    std::string type;
    uint64_t offset = 0;
    uint64_t size = 0;
};

uint64_t bigEndianAt(const std::string& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::vector<TopBox> topBoxes(const std::string& bytes) {
    std::vector<TopBox> boxes;
    for (uint64_t at = 0; at + 8 <= bytes.size();) {
        TopBox box{bytes.substr(at + 4, 4), at, bigEndianAt(bytes, at, 4)};
        if (box.size == 1) box.size = bigEndianAt(bytes, at + 8, 8);
        if (box.size < 8) break;
        boxes.push_back(box);
        at += box.size;
    }
    return boxes;
}

// The first box of `type` inside [from, to), searched by its type bytes.
size_t findInside(const std::string& bytes, const char* type, size_t from, size_t to) {
    const size_t at = bytes.find(type, from);
    return at != std::string::npos && at < to ? at - 4 : std::string::npos;
}

// The track's time scale (from its media header) and the decode time at which each fragment
// starts (from each fragment's decode-time box): the media a cut after fragment k keeps ends
// where fragment k + 1 starts.
struct FragmentTimes {
    double timeScale = 0;
    std::vector<double> startSeconds;   // one per fragment
    std::vector<uint64_t> moofOffsets;
    std::vector<uint64_t> fragmentEnds;   // the end of each fragment's media data
};

FragmentTimes fragmentTimes(const std::string& bytes) {
    FragmentTimes times;
    for (const TopBox& box : topBoxes(bytes)) {
        if (box.type == "moov") {
            const size_t mdhd = findInside(bytes, "mdhd", box.offset, box.offset + box.size);
            if (mdhd == std::string::npos) continue;
            const int version = static_cast<unsigned char>(bytes[mdhd + 8]);
            times.timeScale = double(bigEndianAt(bytes, mdhd + 12 + (version == 1 ? 16 : 8), 4));
        } else if (box.type == "moof") {
            const size_t tfdt = findInside(bytes, "tfdt", box.offset, box.offset + box.size);
            if (tfdt == std::string::npos) continue;
            const int version = static_cast<unsigned char>(bytes[tfdt + 8]);
            times.startSeconds.push_back(double(bigEndianAt(bytes, tfdt + 12, version == 1 ? 8 : 4)) / times.timeScale);
            times.moofOffsets.push_back(box.offset);
        } else if (box.type == "mdat" && !times.moofOffsets.empty()) {
            times.fragmentEnds.push_back(box.offset + box.size);
        }
    }
    return times;
}

// One take recorded by the engine for the whole program: 10 s of screen, camera and sound.
const MadeTake& take() {
    static const std::unique_ptr<MadeTake> made = [] {
        TakeSpec spec;
        spec.screenWidth = 320;
        spec.screenHeight = 180;
        spec.frameRate = kFrameRate;
        spec.frameCount = 10 * kFrameRate;
        spec.cameraWidth = 160;
        spec.cameraHeight = 120;
        spec.systemAudio = false;
        return makeTake(spec);
    }();
    return *made;
}

class TornTakeRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(take().folder().url.has_filename() || true);
        recordings = fs::path(m_dir.path().toStdString()) / "Norvale";
        fs::create_directories(recordings / "Sessions");
    }

    // A copy of the take, as the engine leaves it when killed: still "recording", its screen
    // movie cut to `screenBytes` bytes.
    SessionFolder interruptedCopy(const std::string& name, size_t screenBytes) {
        const SessionFolder folder{recordings / "Sessions" / name};
        fs::create_directories(folder.url);
        for (const auto& entry : fs::directory_iterator(take().folder().url))
            if (entry.is_regular_file()) fs::copy_file(entry.path(), folder.url / entry.path().filename());
        fs::resize_file(folder.screenURL(), screenBytes);
        auto manifest = SessionManifest::read(folder);
        EXPECT_TRUE(manifest);
        manifest->status = Status::recording;
        manifest->duration.reset();
        manifest->stopReason.reset();
        EXPECT_TRUE(manifest->write(folder));
        return folder;
    }

    QTemporaryDir m_dir;
    fs::path recordings;
};

}  // namespace

TEST_F(TornTakeRecoveryTest, EveryCompleteFragmentIsKeptWhereverTheScreenMovieWasCut) {
    const std::string whole = readFile(take().folder().screenURL());
    const FragmentTimes times = fragmentTimes(whole);
    ASSERT_GT(times.timeScale, 0);
    ASSERT_GE(times.moofOffsets.size(), 4u) << "the take should be written in several fragments";
    ASSERT_EQ(times.fragmentEnds.size(), times.moofOffsets.size());
    const size_t fragments = times.moofOffsets.size();
    const size_t last = fragments - 1;

    struct Case {
        std::string name;
        size_t bytes;
        size_t keptFragments;
    };
    std::vector<Case> cases = {
        {"inside the last fragment's header", size_t(times.moofOffsets[last] + 40), last},
        {"inside the last fragment's media", size_t((times.moofOffsets[last] + times.fragmentEnds[last]) / 2), last},
        {"header of the last fragment's media cut", size_t(times.fragmentEnds[last - 1] + 8 + 3), last},
    };
    for (size_t k = 1; k < fragments; ++k)
        cases.push_back({"after fragment " + std::to_string(k), size_t(times.fragmentEnds[k - 1]), k});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionFolder folder = interruptedCopy("take", c.bytes);
        platform::LogCapture log;
        const auto recovered = CrashRecovery::recoverInterruptedSessions(recordings);
        ASSERT_EQ(recovered, std::vector<SessionFolder>{folder});
        const auto manifest = SessionManifest::read(folder);
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->status, Status::recovered);
        EXPECT_TRUE(manifest->hasCamera);
        EXPECT_TRUE(manifest->hasMicrophone);
        ASSERT_TRUE(manifest->duration);
        // The kept media ends by the time the first fragment that was cut off begins (sooner
        // when the writer left frames out before it), and after the last kept fragment began:
        // that fragment was kept.
        const double cutAt = times.startSeconds[c.keptFragments];
        EXPECT_LE(*manifest->duration, cutAt + kFrameSeconds + 1e-6);
        EXPECT_GE(*manifest->duration, cutAt - kFragmentSeconds);
        EXPECT_GT(*manifest->duration, times.startSeconds[c.keptFragments - 1] + kFrameSeconds / 2);
        ::testing::Test::RecordProperty(c.name, std::to_string(*manifest->duration) + " s recovered, cut at " + std::to_string(cutAt));
        // The duration is that of the movie as it now is, and the movie is a plain one.
        const auto probed = probeMovie(folder.screenURL().string());
        ASSERT_TRUE(probed);
        ASSERT_EQ(probed->streams.size(), 1u);
        EXPECT_NEAR(probed->streams[0].startSeconds + probed->streams[0].durationSeconds, *manifest->duration,
                    kFrameSeconds + 1e-6);
        const auto scan = platform::MovieBoxScan::scan(folder.screenURL().string());
        ASSERT_TRUE(scan);
        EXPECT_FALSE(scan->isFragmented);
        EXPECT_EQ(log.countContaining("Couldn’t"), 0);
        EXPECT_EQ(log.countContaining("Cut the unfinished end of screen.mov"), c.bytes == times.fragmentEnds[c.keptFragments - 1] ? 0 : 1);
        auto media = SessionMedia::load(folder);
        EXPECT_TRUE(media) << description(media.error()).toStdString();
        fs::remove_all(folder.url);
    }
}

TEST_F(TornTakeRecoveryTest, AScreenMovieCutInsideItsOwnHeaderIsMissingAndTheOtherTracksAreKept) {
    const std::string whole = readFile(take().folder().screenURL());
    const auto boxes = topBoxes(whole);
    ASSERT_GE(boxes.size(), 3u);
    ASSERT_EQ(boxes[0].type, "ftyp");
    const auto moov = std::find_if(boxes.begin(), boxes.end(), [](const TopBox& b) { return b.type == "moov"; });
    ASSERT_NE(moov, boxes.end());
    const auto camera = probeMovie(take().folder().cameraURL().string());
    ASSERT_TRUE(camera);

    const struct {
        const char* name;
        size_t bytes;
    } cases[] = {
        {"inside the file type", size_t(boxes[0].size / 2)},
        {"inside the movie header", size_t(moov->offset + moov->size / 2)},
        {"before the first fragment", size_t(moov->offset + moov->size)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionFolder folder = interruptedCopy("take", c.bytes);
        platform::LogCapture log;
        const auto recovered = CrashRecovery::recoverInterruptedSessions(recordings);
        ASSERT_EQ(recovered, std::vector<SessionFolder>{folder});
        const auto manifest = SessionManifest::read(folder);
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->status, Status::recovered);
        EXPECT_TRUE(manifest->hasCamera);
        EXPECT_TRUE(manifest->hasMicrophone);
        ASSERT_TRUE(manifest->duration);
        EXPECT_GT(*manifest->duration, 9.0);
        EXPECT_EQ(log.countContaining("has no readable screen recording; keeping its other files"), 1);
        EXPECT_EQ(fs::file_size(folder.screenURL()), c.bytes);   // left as it was, for the user
        for (const auto& movie : {folder.cameraURL(), folder.audioURL()}) {
            const auto scan = platform::MovieBoxScan::scan(movie.string());
            ASSERT_TRUE(scan);
            EXPECT_FALSE(scan->isFragmented) << movie.filename();
        }
        fs::remove_all(folder.url);
    }
}

namespace {

// Fills the file system of `folder` with one file until no byte is left; returns its path.
fs::path fillUp(const fs::path& folder) {
    const fs::path filler = folder / "filler";
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {}
    return filler;
}

}  // namespace

TEST_F(TornTakeRecoveryTest, OnAFullDiskEveryTrackIsKeptInFragmentsAndRewrittenOnceThereIsSpace) {
    const std::string whole = readFile(take().folder().screenURL());
    const FragmentTimes times = fragmentTimes(whole);
    ASSERT_GE(times.moofOffsets.size(), 2u);
    const size_t cut = size_t(times.moofOffsets.back() + 40);
    const fs::path mountPoint = recordings.parent_path() / "disk";
    fs::create_directories(mountPoint);
    const fs::path source = take().folder().url;

    const ChildResult result = runInChild([&]() -> std::string {
        std::string failures;
        const auto expect = [&](bool ok, const std::string& what) {
            if (!ok) failures += what + "\n";
        };
        mountPrivateTmpfs(mountPoint, "size=8m");
        const fs::path root = mountPoint / "Norvale";
        const SessionFolder folder{root / "Sessions" / "take"};
        fs::create_directories(folder.url);
        for (const auto& entry : fs::directory_iterator(source))
            if (entry.is_regular_file()) fs::copy_file(entry.path(), folder.url / entry.path().filename());
        fs::resize_file(folder.screenURL(), cut);
        auto manifest = SessionManifest::read(folder);
        if (!manifest) return "the take's manifest cannot be read";
        manifest->status = Status::recording;
        manifest->duration.reset();
        if (!manifest->write(folder)) return "the manifest cannot be written";
        const fs::path filler = fillUp(mountPoint);
        // Room for the manifest, none for a copy of a movie.
        fs::resize_file(filler, fs::file_size(filler) - 16 * 1024);

        platform::LogCapture log;
        const auto recovered = CrashRecovery::recoverInterruptedSessions(root);
        expect(recovered == std::vector<SessionFolder>{folder}, "the take is recovered");
        const auto after = SessionManifest::read(folder);
        if (!after) return failures + "the recovered manifest cannot be read";
        expect(after->status == Status::recovered, "status recovered");
        expect(after->hasCamera && after->hasMicrophone, "every track stays in the manifest");
        expect(after->duration && *after->duration > times.startSeconds.back() - kFragmentSeconds, "the loaded duration");
        expect(log.countContaining("Couldn’t rewrite") >= 1, "a rewrite failed for want of space");
        expect(!fs::exists(folder.url / ".screen.mov.recovering.mov"), "no temporary file left");
        int fragmented = 0;
        for (const auto& movie : {folder.screenURL(), folder.cameraURL(), folder.audioURL()}) {
            const auto scan = platform::MovieBoxScan::scan(movie.string());
            expect(scan && scan->isUsable() && !scan->isTorn(), movie.filename().string() + " is whole");
            if (scan && scan->isFragmented) ++fragmented;
        }
        expect(fragmented >= 1, "a movie stays in fragments");
        // The editor opens the fragmented movies as they are.
        auto media = SessionMedia::load(folder);
        expect(media.hasValue(), "the editor loads the take");
        if (media) expect(media->cameraTrack && media->microphoneTrack, "the editor finds the camera and the sound");

        // Space again: the next launch rewrites what is left and changes nothing else.
        fs::remove(filler);
        platform::LogCapture later;
        expect(CrashRecovery::recoverInterruptedSessions(root).empty(), "nothing is announced again");
        for (const auto& movie : {folder.screenURL(), folder.cameraURL(), folder.audioURL()}) {
            const auto scan = platform::MovieBoxScan::scan(movie.string());
            expect(scan && !scan->isFragmented, movie.filename().string() + " is a plain movie now");
        }
        expect(later.countContaining("into a plain movie") == fragmented, "each rewrite is logged");
        const auto last = SessionManifest::read(folder);
        expect(last && *last == *after, "the manifest is unchanged");
        return failures;
    });
    if (result.skipped) GTEST_SKIP() << result.text;
    EXPECT_EQ(result.text, "");
}
