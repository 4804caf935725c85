// Stills of a made take: the frame under a time the user cut, at the content size, with the
// screen picture and the bubble where the edits put it; the PNG read back chunk by chunk for
// its size and pixel density; render and write failures with their log lines, a folder the
// writer may not enter and a full disk (a tiny tmpfs in this process's own mount namespace)
// leaving no file behind; and the suggested file names.

#include "export/FrameExporter.h"

#include "export/support/ExportRun.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Logger.h"
#include "support/TakeMaker.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QTemporaryDir>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace norvale;
using namespace norvale::testing;
using platform::MediaTime;
using platform::TimeRange;

namespace {

// Before any thread starts (a process with threads cannot leave its mount namespace): mounts of
// this process's own, which nobody else sees and which go with it.
const bool kPrivateMounts = [] {
    // This needs CAP_SYS_ADMIN. Without it the constant is false and the full-disk test is
    // skipped, while the other tests run as usual.
    if (unshare(CLONE_NEWNS) != 0) return false;
    // A new namespace starts as a copy that may still share mount events with the old one. Marking
    // the whole tree private keeps the tmpfs mounted later from appearing outside this process.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

// Render size 640 × 360, bubble size 0.4 centred at (0.25, 0.5): a square of 144 at (88, 108).
constexpr int kSide = 144;
// The side is 0.4 of the height: 0.4 × 360 = 144. The centre lies at 0.25 × 640 = 160 across and
// 0.5 × 360 = 180 down; half a side less gives 88 and 108.
constexpr int kLeft = 88;
constexpr int kTop = 108;

// Format_ARGB32 lies in memory as blue, green, red, alpha on a little-endian machine, which is the
// order of the bgra buffer, so the rows can be copied as they are.
platform::PixelBuffer bufferOf(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    platform::PixelBuffer buffer = platform::PixelBuffer::create(platform::PixelFormat::bgra, argb.width(), argb.height());
    // Copied row by row because the buffer's rows may be longer than width × 4 bytes.
    for (int y = 0; y < argb.height(); ++y)
        std::memcpy(buffer.planeData(0) + static_cast<size_t>(y) * buffer.bytesPerRow(0), argb.constScanLine(y),
                    static_cast<size_t>(argb.width()) * 4);
    return buffer;
}

// What a PNG file says about itself, read chunk by chunk.
struct PngFacts {
    uint32_t width = 0;
    uint32_t height = 0;
    // Stays empty when the chunk is absent or gives its density without a unit.
    std::optional<std::pair<uint32_t, uint32_t>> pixelsPerMetre;   // pHYs, unit metre
    bool ended = false;                                             // IEND reached
};

// Each byte goes through uint8_t first. Where char is signed, a byte such as 0x89 would otherwise
// widen to 0xFFFFFF89 and spoil the higher bytes. The caller makes sure that four bytes follow the
// position.
uint32_t bigEndian(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 | static_cast<uint8_t>(b[at + 3]);
}

// Returns nothing for a wrong signature or a chunk that runs past the end of the data. A file that
// merely stops between two chunks still gives its facts, with ended left false. Checksums are
// skipped, not verified.
std::optional<PngFacts> readPng(const std::string& bytes) {
    static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.compare(0, 8, kSignature) != 0) return std::nullopt;
    PngFacts facts;
    size_t at = 8;
    // Twelve bytes is the smallest chunk: four of length, four of type and four of checksum, with
    // no data.
    while (at + 12 <= bytes.size()) {
        const uint32_t length = bigEndian(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        const size_t data = at + 8;
        if (data + length + 4 > bytes.size()) return std::nullopt;
        if (type == "IHDR") {
            facts.width = bigEndian(bytes, data);
            facts.height = bigEndian(bytes, data + 4);
        } else if (type == "pHYs" && length == 9 && bytes[data + 8] == 1) {
            facts.pixelsPerMetre = std::make_pair(bigEndian(bytes, data), bigEndian(bytes, data + 4));
        } else if (type == "IEND") {
            facts.ended = true;
            break;
        }
        // Steps over the data and the checksum. The header chunk starts at 8 with its data at 16;
        // its 13 bytes and the checksum put the next chunk at 33.
        at = data + length + 4;
    }
    return facts;
}

std::vector<std::string> entries(const QString& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.toStdString())) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to be comparable with a
    // written list.
    std::sort(names.begin(), names.end());
    return names;
}

class FrameExporterTest : public ::testing::Test {
protected:
    // The take is made once for the whole suite, and its edits are written before a test loads it.
    // release() hands it to the raw pointer, so TearDownTestSuite has to delete it.
    static void SetUpTestSuite() {
        s_take = makeTake().release();
        ASSERT_TRUE(s_take);
        BubbleEdits bubble;
        bubble.keyframes = {{0, BubblePlacement{{0.25, 0.5}, 0.4, {}}}};
        s_take->writeBubbleEdits(bubble);
        EditDecisionList edits(s_take->duration());
        // The cut covers source time 0.5 s to 1.0 s, or 300 to 600 in units of 1/600 s. The render
        // cases at 0.7 s and about 0.721 s fall inside it, the one at 0.2 s before it.
        edits.cuts = {TimeRange::fromStartEnd(MediaTime::fromSeconds(0.5, 600), MediaTime::fromSeconds(1.0, 600))};
        s_take->writeEdits(edits);
    }
    static void TearDownTestSuite() {
        delete s_take;
        s_take = nullptr;
    }

    // Loads the take anew on each call, so a test may change the scale or the duration in its
    // exporter without touching the shared take.
    static FrameExporter exporterAt(double seconds) {
        return FrameExporter{s_take->load(), MediaTime::fromSeconds(seconds, 600), 30, QStringLiteral("Demo")};
    }

    static inline MadeTake* s_take = nullptr;
};

}  // namespace

TEST_F(FrameExporterTest, RendersTheFrameShowingAtASourceTimeTheUserCutAtTheContentSize) {
    struct Case {
        const char* name;
        double seconds;
    };
    const Case cases[] = {
        {"inside the cut, on a frame's start", 0.7},
        {"inside the cut, between two frames' starts", 0.71 + 1.0 / 90},
        {"before the cut", 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameExporter exporter = exporterAt(c.seconds);
        ASSERT_EQ(exporter.media.contentSize, (platform::Size{640, 360}));
        const std::optional<FrameExporter::RenderResult> rendered = test::await(exporter.render());
        ASSERT_TRUE(rendered);
        // Two layers are opened in turn: the optional from waiting, then the render's own result,
        // which holds either the image or an error.
        ASSERT_TRUE(*rendered) << description(*rendered->error().renderError).toStdString();
        const QImage& image = **rendered;
        ASSERT_EQ(image.size(), QSize(640, 360));
        EXPECT_EQ(image.colorSpace(), QColorSpace(QColorSpace::SRgb));

        const platform::PixelBuffer frame = bufferOf(image);
        // The picture carries its own index, and this must be the one recorded at the same source
        // time. If the cut shifted the time, the cases inside it would show another index.
        EXPECT_EQ(screenIndex(frame), s_take->screenIndexAt(c.seconds));
        // The point (500, 300) is outside the bubble, which spans 88 to 232 across and 108 to 252
        // down, so the screen's colour must show there.
        EXPECT_TRUE(near(colourAt(frame, 500, 300), kScreenColour, 8)) << colourAt(frame, 500, 300).name().toStdString();
        // 144 × 7 / 10 is 100 in whole numbers, so this reads (188, 208), right of and below the
        // bubble's centre.
        const QColor inside = colourAt(frame, kLeft + kSide * 7 / 10, kTop + kSide * 7 / 10);
        EXPECT_TRUE(near(inside, kCameraColour, 12)) << inside.name().toStdString();
        // The camera's corner marker shows mirrored, at the bubble's top right.
        const QColor topRight = colourAt(frame, kLeft + kSide - 20, kTop + 20);
        EXPECT_TRUE(near(topRight, kMarkerColour, 16)) << topRight.name().toStdString();
    }
}

TEST_F(FrameExporterTest, RenderFailuresAreLoggedUnlessCancelledOrTheBuilderFailed) {
    struct Case {
        const char* name;
        double seconds;
        bool stopped;
        bool durationNotANumber;
        std::optional<RenderError::Code> code;   // none: the cancellation
        int logLines;
    };
    const Case cases[] = {
        {"a time past the end", 10, false, false, RenderError::Code::readFailed, 1},
        {"a time past the end while cancelled", 10, true, false, std::nullopt, 0},
        {"a duration that is not a number keeps nothing", 0.5, false, true, RenderError::Code::nothingKept, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameExporter exporter = exporterAt(c.seconds);
        // Changed after loading, so the edits on disk stay valid and only the duration seen by the
        // render is unusable.
        if (c.durationNotANumber) exporter.media.duration = MediaTime::invalid();
        std::stop_source stop;
        // Stopped before the render begins. The same time fails with readFailed in the first case,
        // so this shows that a cancellation takes precedence and leaves no log line.
        if (c.stopped) stop.request_stop();
        platform::LogCapture log;
        const FrameExporter::RenderResult result = exporter.renderNow(stop.get_token());
        ASSERT_FALSE(result);
        ASSERT_EQ(result.error().isCancelled(), !c.code);
        // A cancellation carries no render error to look into, so the code is compared only when
        // one is expected.
        if (c.code) {
            EXPECT_EQ(result.error().renderError->code, *c.code);
        }
        EXPECT_EQ(log.countContaining("Couldn’t render the frame at 10.000000: "), c.logLines);
        if (c.logLines) {
            // The error carries the text the line logs.
            EXPECT_EQ(log.count("Couldn’t render the frame at 10.000000: " + result.error().renderError->text.toStdString()), 1);
        }
    }
}

TEST_F(FrameExporterTest, SavesAPngOfTheImageSizeWithTheDisplaysPixelDensity) {
    // Rendered once for all the cases: the scale under test is set afterwards and concerns the
    // saving alone.
    const FrameExporter base = exporterAt(0.7);
    const auto rendered = base.renderNow();
    ASSERT_TRUE(rendered);
    struct Case {
        const char* name;
        double scale;
        uint32_t pixelsPerMetre;
    };
    // PNG counts pixels per metre, and an inch is 0.0254 m. 144 / 0.0254 is 5669.3 and gives 5669;
    // 72 / 0.0254 is 2834.6 and gives 2835, so the value is rounded, not cut off. Scales below 1,
    // zero included, count as 1.
    const Case cases[] = {
        {"a display at scale 2: 144 dpi", 2, 5669},
        {"scale 0: 72 dpi", 0, 2835},
        {"scale below 1: 72 dpi", 0.5, 2835},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        FrameExporter exporter = base;
        exporter.media.manifest.source.scale = c.scale;
        const std::filesystem::path file = dir.filePath("Still – 0.00.png").toStdString();
        platform::LogCapture log;
        const auto saved = test::await(exporter.save(*rendered, file));
        ASSERT_TRUE(saved && *saved);
        EXPECT_TRUE(log.contains("Saved the frame at 0.700 s as Still – 0.00.png: 640×360"));

        const auto bytes = platform::readWholeFile(file);
        ASSERT_TRUE(bytes);
        const std::optional<PngFacts> png = readPng(*bytes);
        ASSERT_TRUE(png);
        EXPECT_TRUE(png->ended);
        EXPECT_EQ(png->width, 640u);
        EXPECT_EQ(png->height, 360u);
        ASSERT_TRUE(png->pixelsPerMetre);
        EXPECT_EQ(png->pixelsPerMetre->first, c.pixelsPerMetre);
        EXPECT_EQ(png->pixelsPerMetre->second, c.pixelsPerMetre);
        // Only the still: no temporary file beside it.
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"Still – 0.00.png"});
        // Written again, the file is replaced whole.
        ASSERT_TRUE(exporter.saveNow(*rendered, file));
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"Still – 0.00.png"});
    }
}

TEST_F(FrameExporterTest, AFolderItMayNotWriteGivesWriteFailedWithTheSystemsTextAndNoFile) {
    const FrameExporter exporter = exporterAt(0.7);
    const auto rendered = exporter.renderNow();
    ASSERT_TRUE(rendered);
    QTemporaryDir dir;   // mode 0700, owned by us
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path file = dir.filePath("Still.png").toStdString();
    platform::LogCapture log;
    FrameExporter::SaveResult saved;
    if (::geteuid() == 0) {
        // Root passes every permission check: this thread alone acts on files as an unprivileged
        // user (the file-system ids are per thread), which may not enter root's folder.
        const int previousUid = setfsuid(65534);
        // Giving up file-system user 0 drops the override of file permissions but not the right to
        // change ids, so this call and the two that restore the ids still work.
        const int previousGid = setfsgid(65534);
        // saveNow is called directly because the changed ids hold for this thread alone; a write
        // on another thread would still be made as root.
        saved = exporter.saveNow(*rendered, file);
        // The ids are restored before the assertions, since a failed one returns at once and would
        // leave the thread without its rights for the tests that follow.
        setfsgid(previousGid);
        setfsuid(previousUid);
    } else {
        // Mode 0500 lets the owner list and enter the folder but not create a file in it. The old
        // mode is put back straight after saving, so the folder can be removed again.
        ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0500), 0);
        saved = exporter.saveNow(*rendered, file);
        ::chmod(dir.path().toLocal8Bit().constData(), 0700);
    }
    ASSERT_FALSE(saved);
    // Built from the running system's own error number and text, so the expectation follows its
    // wording.
    const QString text = QStringLiteral("POSIX %1: %2").arg(EACCES).arg(QString::fromUtf8(std::strerror(EACCES)));
    EXPECT_EQ(saved.error(), RenderError::writeFailed(text));
    EXPECT_TRUE(log.contains("Couldn’t save the frame: " + text.toStdString()));
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST_F(FrameExporterTest, AFullDiskGivesDiskFullAndNoFile) {
    if (!kPrivateMounts) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    const FrameExporter exporter = exporterAt(0.7);
    const auto rendered = exporter.renderNow();
    ASSERT_TRUE(rendered);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string full = dir.filePath("full").toStdString();
    std::filesystem::create_directories(full);
    // 16k gives room for four blocks of 4096 bytes, so the disk fills at once and little memory is
    // used.
    ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    // Filled up to the last block, so no PNG fits whatever its size.
    {
        const int fd = ::open((full + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        // Ends when write returns -1 because no space is left; a partly written block counts as
        // progress and the loop goes on.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    platform::LogCapture log;
    const auto saved = exporter.saveNow(*rendered, std::filesystem::path(full) / "Still.png");
    // Listed while the tmpfs is still mounted; afterwards the path shows the empty directory
    // underneath, and a leftover file would go unnoticed.
    const std::vector<std::string> left = entries(QString::fromStdString(full));
    // Unmounted before the first assertion on the result, so a failure there can't leave the mount
    // in place and keep the temporary directory from being removed.
    umount(full.c_str());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), RenderError::diskFull());
    const QString text = QStringLiteral("POSIX %1: %2").arg(ENOSPC).arg(QString::fromUtf8(std::strerror(ENOSPC)));
    EXPECT_TRUE(log.contains("Couldn’t save the frame: " + text.toStdString()));
    EXPECT_EQ(left, std::vector<std::string>{"filler"});
}

TEST(FrameExporterNameTest, SuggestsOneFileNameOfTheRecordingAndTheClock) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        QString recording;
        MediaTime time;
        QString expected;
    };
    const QString demo = QStringLiteral("Recording 2025-03-04 at 09.30");
    // 75.4 s is one minute and 15.4 s, and the fraction is dropped: "1.15". 3723 s is 3600 + 120 +
    // 3, which gives "1.02.03" with minutes and seconds padded to two digits. Times that aren't
    // numbers count as zero. In the recording's name, slashes and the direction override become
    // dashes, and the leading dots disappear.
    const Case cases[] = {
        {"minutes and seconds", demo, MediaTime::fromSeconds(75.4, 600), demo + QStringLiteral(" – 1.15.png")},
        {"from one hour on", demo, MediaTime(3723, 1), demo + QStringLiteral(" – 1.02.03.png")},
        {"zero", demo, MediaTime::zero(), demo + QStringLiteral(" – 0.00.png")},
        {"not a number", demo, MediaTime::fromSeconds(nan, 600), demo + QStringLiteral(" – 0.00.png")},
        {"not a time", demo, MediaTime::invalid(), demo + QStringLiteral(" – 0.00.png")},
        {"a slash names no folder", QStringLiteral("../Q3/Q4"), MediaTime::zero(), QStringLiteral("-Q3-Q4 – 0.00.png")},
        {"a right-to-left override cannot hide the extension", QStringLiteral("Invoice\u202Egnp.exe"), MediaTime::zero(),
         QStringLiteral("Invoice-gnp.exe – 0.00.png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No media is loaded: the suggestion comes from the recording's name and the time alone.
        FrameExporter exporter;
        exporter.recordingName = c.recording;
        exporter.time = c.time;
        EXPECT_EQ(exporter.suggestedFileName(), c.expected);
    }

    // A name as long as a file name may be still leaves room for the clock and the extension.
    FrameExporter exporter;
    // 120 letters take 240 bytes. The ending " – 1.02.03.png" adds 16, as the dash alone takes
    // three, so the sum is 256, one more than a file name may have.
    exporter.recordingName = QString(120, QChar(0x00e9));   // two bytes each
    exporter.time = MediaTime(3723, 1);
    const QString longest = exporter.suggestedFileName();
    EXPECT_LE(longest.toUtf8().size(), 255);
    // The shortening must come out of the recording's name, so the clock and the extension stay
    // whole.
    EXPECT_TRUE(longest.endsWith(QStringLiteral(" – 1.02.03.png"))) << longest.toStdString();
}
