// The thumbnail lane's layout as a value, and its pictures made from a recorded take: frames
// within the tolerance of each asked time, a stop that ends the rest, a turned track shown
// upright.

#include "editor/ThumbnailStrip.h"
#include "platform/media/Asset.h"
#include "platform/media/ImageGenerator.h"
#include "session/EditDecisionList.h"
#include "support/EventLoop.h"
#include "support/TakeMaker.h"

#include <QCoro/QCoroTask>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

namespace norvale {
namespace {

using namespace norvale::testing;
using platform::MediaTime;

// The duration is stored in units of 1/600 s, the same unit as the strip's keys, where 300 means
// 0.5 s.
TimelineGeometry geometry(double durationSeconds, double zoom, double start, double width) {
    EditDecisionList edits(MediaTime::fromSeconds(durationSeconds, 600));
    return TimelineGeometry(edits, TimelineViewport{zoom, start}, width);
}

// The expected steps fit one rule: a 120th of the duration, at least 0.5 s, halved once for each
// full doubling of the zoom. Ten minutes start at 5 s; zoom 4 halves that twice to 1.25, and zoom
// 3 only once to 2.5. At the floor the halving stops early: 5 s ends after six halvings at about
// 0.078 s, and 0.5 s after three at 0.0625 s.
TEST(ThumbnailStripTest, StepHalvesWithTheZoomDownToItsFloor) {
    struct Case {
        const char* name;
        double duration;
        double zoom;
        double step;
    };
    const Case cases[] = {
        {"no length", 0, 1, 0.5},
        {"a length that is not a number", NAN, 4, 0.5},
        {"a minute at full view", 60, 1, 0.5},
        {"an hour at full view", 3600, 1, 30},
        {"ten minutes at zoom 4", 600, 4, 1.25},
        {"ten minutes at zoom 1000 stops at the floor", 600, 1000, 5.0 / 64},
        {"ten minutes at zoom 3 halves once", 600, 3, 2.5},
        {"a short take never goes below the floor", 10, 1e9, 0.5 / 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(ThumbnailStrip::stepFor(c.duration, c.zoom), c.step);
    }
}

// A strip is a plain value computed from the geometry, a height and an aspect ratio. Each cell has
// a frame in points and a key, the time of the picture it shows in 1/600 s. Keys sit on whole
// steps, not on the exact middle of a cell, which lets neighbouring cells and scrolled strips ask
// for the same pictures.
TEST(ThumbnailStripTest, LaysOutVisibleCellsWithKeysOfWholeSteps) {
    {
        SCOPED_TRACE("no length: empty with the default step");
        const ThumbnailStrip strip(geometry(0, 1, 0, 800), 40, 16.0 / 9);
        EXPECT_TRUE(strip.cells.empty());
        EXPECT_EQ(strip.keysPerCell, 0);
        EXPECT_EQ(strip.cellSize, (platform::Size{0, 0}));
        EXPECT_DOUBLE_EQ(strip.step, 0.5);
    }
    {
        SCOPED_TRACE("no height or no width: empty");
        EXPECT_TRUE(ThumbnailStrip(geometry(60, 1, 0, 800), 0, 1).cells.empty());
        // At a width of 20 the inset shrinks to 10 on each side, which leaves no usable width for
        // a cell.
        EXPECT_TRUE(ThumbnailStrip(geometry(60, 1, 0, 20), 40, 1).cells.empty());
    }
    struct AspectCase {
        const char* name;
        double aspect;
        double cellWidth;
    };
    // An aspect that is zero, negative or not a number falls back to 16:9. Usable ones are
    // limited: at height 40 the width stays between 20 and 100, so four to one gives 100 instead
    // of 160.
    const AspectCase aspects[] = {
        {"zero", 0, 40 * 16.0 / 9},   {"negative", -2, 40 * 16.0 / 9}, {"not a number", NAN, 40 * 16.0 / 9},
        {"four to one clamps", 4, 100}, {"tall clamps", 0.1, 20},       {"square", 1, 40},
    };
    for (const AspectCase& c : aspects) {
        SCOPED_TRACE(c.name);
        const ThumbnailStrip strip(geometry(60, 1, 0, 800), 40, c.aspect);
        EXPECT_DOUBLE_EQ(strip.cellSize.width, c.cellWidth);
        EXPECT_DOUBLE_EQ(strip.cellSize.height, 40);
    }
    {
        // 100 s over 768 points of usable width (800 minus two insets of 16): a 40-point square
        // cell spans 100 × 40 / 768 ≈ 5.21 s, the step is 0.833 s, so a cell spans 7 steps.
        SCOPED_TRACE("whole view of 100 s");
        const ThumbnailStrip strip(geometry(100, 1, 0, 800), 40, 1);
        // u is the number of seconds one cell covers. The usable width holds 768 / 40 = 19.2
        // cells, so 20 are laid out and the last one is cut off by the end of the recording.
        const double u = 40 * 100.0 / 768;
        ASSERT_EQ(strip.cells.size(), static_cast<size_t>(std::ceil(100 / u)));
        EXPECT_EQ(strip.keysPerCell, 7);
        EXPECT_DOUBLE_EQ(strip.cells[0].frame.origin.x, 16);
        EXPECT_DOUBLE_EQ(strip.cells[1].frame.origin.x, 56);
        // The key comes from the cell's middle, rounded to the nearest step: 2.604 s is 3.125
        // steps, which gives step 3, or 2.5 s, or key 1500.
        EXPECT_EQ(strip.cells[0].key, static_cast<int>(std::round(std::round(u / 2 / strip.step) * strip.step * 600)));
        // The last cell's middle lies past the end: it shows the last whole step.
        EXPECT_EQ(strip.cells.back().key, static_cast<int>(std::round(std::floor(100 / strip.step) * strip.step * 600)));
        // One step is 100 / 120 s, exactly 500 units of 1/600 s.
        for (const auto& cell : strip.cells) EXPECT_EQ(cell.key % 500, 0) << "a whole number of steps";
    }
    {
        SCOPED_TRACE("cells narrower than a step share keys; keys() lists each once");
        // About ten neighbouring cells fall on each step here, so the list of keys must come out
        // shorter than the list of cells. The second key is 300, one step of 0.5 s after the
        // first.
        const ThumbnailStrip strip(geometry(10, 1, 0, 4000), 20, 1);   // 0.05 s per cell, step 0.5 s
        EXPECT_EQ(strip.keysPerCell, 1);
        std::vector<int> keys = strip.keys();
        EXPECT_LT(keys.size(), strip.cells.size());
        EXPECT_EQ(keys.front(), 0);
        EXPECT_EQ(keys[1], 300);
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    }
    {
        SCOPED_TRACE("scrolling keeps the keys of cells that stay visible");
        // At zoom 4 the window is 150 s long, so the two strips show 100 to 250 s and 130 to 280
        // s. They overlap for 120 s, and at least one key must appear in both.
        const ThumbnailStrip a(geometry(600, 4, 100, 800), 40, 16.0 / 9);
        const ThumbnailStrip b(geometry(600, 4, 130, 800), 40, 16.0 / 9);
        EXPECT_DOUBLE_EQ(a.step, 1.25);
        std::vector<int> ka = a.keys(), kb = b.keys();
        int shared = 0;
        for (int key : kb) shared += std::count(ka.begin(), ka.end(), key);
        EXPECT_GT(shared, 0);
        // Equality goes by value: the same inputs give an equal strip, and a scrolled one differs
        // even though its step is the same.
        EXPECT_EQ(a, ThumbnailStrip(geometry(600, 4, 100, 800), 40, 16.0 / 9));
        EXPECT_NE(a, b);
    }
}

// Takes the pictures as they come. With `stop`, asks for the stop once the first picture is here,
// then takes at once what the generator had already sent by then and counts those in
// `sentBeforeStop`.
QCoro::Task<> collect(platform::EventChannel<ThumbnailImage> channel, std::vector<ThumbnailImage>& out, bool& finished,
                      std::stop_source* stop = nullptr, size_t* sentBeforeStop = nullptr) {
    // The loop ends when next() yields nothing, which marks the end of the channel. The channel is
    // taken by value and shares its queue with the caller's copy. The other arguments are
    // references and pointers, so what they refer to must live until `finished` is set.
    while (auto image = co_await channel.next()) {
        out.push_back(std::move(*image));
        // The check on stop_requested() makes this block run once, on the first picture only.
        // `stop` and `sentBeforeStop` go together, as the count is written whenever a stop source
        // is given.
        if (stop && !stop->stop_requested()) {
            // The stop must come before the queue is emptied. In the other order, pictures sent
            // between the two steps would be missing from the count, and the limit of one late
            // picture would fail by chance.
            stop->request_stop();
            // await_ready() and await_resume() are called by hand to take queued pictures without
            // suspending. A co_await here would wait for pictures made later and count them as
            // sent before the stop.
            for (auto queued = channel.next(); queued.await_ready();) {
                auto sent = queued.await_resume();
                if (!sent) break;
                out.push_back(std::move(*sent));
            }
            *sentBeforeStop = out.size();
        }
    }
    finished = true;
}

// Copies a QImage into a pixel buffer so that screenIndex() can read the frame number from it.
// Format_RGB32 lies in memory as blue, green, red and a filler byte on little-endian machines,
// which matches bgra.
platform::PixelBuffer pictureOf(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    platform::PixelBuffer picture = platform::PixelBuffer::create(platform::PixelFormat::bgra, rgb.width(), rgb.height());
    // Rows are copied one at a time because each side may pad its rows differently; only the width
    // times 4 bytes of real pixels are taken.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(picture.planeData(0) + static_cast<ptrdiff_t>(y) * picture.bytesPerRow(0), rgb.constScanLine(y),
                    static_cast<size_t>(rgb.width()) * 4);
    return picture;
}

// Recording a take is shared work: it is made once for the suite, and the tests read the same
// screen movie. The suite owns the raw pointer from SetUpTestSuite() until TearDownTestSuite()
// deletes it.
class ThumbnailTakeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TakeSpec spec;
        spec.camera = false;
        spec.microphone = false;
        spec.systemAudio = false;
        // At 30 frames per second this is 5 s, which covers the latest time asked for below, 4.6
        // s.
        spec.frameCount = 150;
        take = makeTake(spec).release();
    }
    static void TearDownTestSuite() {
        delete take;
        take = nullptr;
    }
    // With `sentBeforeStop`, the stop is asked for on the first picture (see collect()).
    std::vector<ThumbnailImage> generate(std::shared_ptr<const platform::Asset> asset, const std::vector<MediaTime>& times,
                                         double tolerance, size_t* sentBeforeStop = nullptr,
                                         platform::Size maximumSize = {320, 180}) {
        platform::EventChannel<ThumbnailImage> channel;
        std::stop_source stop;
        std::vector<ThumbnailImage> out;
        bool finished = false;
        // The consumer starts first: a QCoro task runs at once up to its first wait, so it is
        // already listening when the generator begins. It holds references to the locals above,
        // which is why this method pumps the event loop until `finished` is set before it returns.
        QCoro::Task<> consumer = collect(channel, out, finished, sentBeforeStop ? &stop : nullptr, sentBeforeStop);
        ThumbnailStrip::generateImages(std::move(asset), times, maximumSize,
                                       MediaTime::fromSeconds(tolerance, 600), channel, stop.get_token());
        EXPECT_TRUE(pumpUntil([&] { return finished; }));
        return out;
    }
    static MadeTake* take;
};
MadeTake* ThumbnailTakeTest::take = nullptr;

// The screen movie carries its frame number in the picture, so the test can tell which frame was
// really taken and not merely which time was reported.
TEST_F(ThumbnailTakeTest, PicturesLieWithinTheToleranceOfTheirTimes) {
    ASSERT_TRUE(take);
    auto asset = platform::Asset::open(take->folder().screenURL().string());
    ASSERT_TRUE(asset);
    struct Case {
        const char* name;
        std::vector<double> seconds;
        double tolerance;
    };
    const Case cases[] = {
        {"spread out", {0.2, 1.0, 2.5, 4.6}, 0.1},
        {"close together", {2.0, 2.1, 2.2, 2.3, 2.4}, 0.02},
        {"exact frames", {1.0, 3.0}, 0},
        {"wide tolerance", {1.5, 3.5}, 1.0},
        {"going back", {4.0, 0.5}, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MediaTime> times;
        for (double s : c.seconds) times.push_back(MediaTime::fromSeconds(s, 600));
        const std::vector<ThumbnailImage> images = generate(*asset, times, c.tolerance);
        // The sizes must match before images[i] is paired with times[i]. The case that goes back
        // in time also shows that pictures come in the order asked, not sorted.
        ASSERT_EQ(images.size(), times.size());
        for (size_t i = 0; i < images.size(); ++i) {
            SCOPED_TRACE(c.seconds[i]);
            // The reported time is the one asked for, even when the frame comes from elsewhere
            // within the tolerance; the strip can match it to a key exactly.
            EXPECT_EQ(images[i].time, times[i]);
            EXPECT_EQ(images[i].image.size(), QSize(320, 180));
            const auto index = screenIndex(pictureOf(images[i].image));
            ASSERT_TRUE(index);
            // The allowed frames run from the one shown at the asked time minus the tolerance to
            // the one at that time plus it. With a tolerance of 0 both ends are the same frame, so
            // only that one passes.
            const auto first = take->screenIndexAt(c.seconds[i] - c.tolerance);
            const auto last = take->screenIndexAt(c.seconds[i] + c.tolerance);
            ASSERT_TRUE(first && last);
            EXPECT_GE(*index, *first);
            EXPECT_LE(*index, *last);
        }
    }
}

TEST_F(ThumbnailTakeTest, AStopAfterOnePictureEndsTheRest) {
    auto asset = platform::Asset::open(take->folder().screenURL().string());
    ASSERT_TRUE(asset);
    std::vector<MediaTime> times;
    // Forty times from 0 to 3.9 s leave plenty of work outstanding when the first picture triggers
    // the stop.
    for (int i = 0; i < 40; ++i) times.push_back(MediaTime::fromSeconds(i * 0.1, 600));
    size_t sentBeforeStop = 0;
    const std::vector<ThumbnailImage> images = generate(*asset, times, 0.01, &sentBeforeStop);
    // However many the generator sent before the stop on a busy machine, the only one that may
    // follow is the picture it was making when the stop came: its time was asked for before.
    // No time after it is made.
    ASSERT_GE(sentBeforeStop, 1u);
    EXPECT_LE(images.size(), sentBeforeStop + 1);
    ASSERT_LE(images.size(), times.size());
    // Whatever arrived must be the beginning of the list, in order and with no time skipped.
    for (size_t i = 0; i < images.size(); ++i) EXPECT_EQ(images[i].time, times[i]) << i;
}

TEST_F(ThumbnailTakeTest, ATurnedTrackComesOutUpright) {
    const std::filesystem::path turned = take->folder().url / "turned.mov";
    QProcess ffmpeg;
    // The streams are copied, not encoded again, so the stored pixels stay sideways and only the
    // rotation tag is new. The result is a second file in the take's folder; the screen movie
    // itself is left as it was. This test needs ffmpeg on the search path.
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-i", QString::fromStdString(take->folder().screenURL().string()), "-c",
                            "copy", "-metadata:s:v:0", "rotate=90", QString::fromStdString(turned.string())});
    ASSERT_TRUE(ffmpeg.waitForFinished(120'000));
    ASSERT_EQ(ffmpeg.exitCode(), 0);
    auto asset = platform::Asset::open(turned.string());
    ASSERT_TRUE(asset);
    const int rotation = (*asset)->tracks(platform::MediaType::video).front().rotationDegrees;
    // Either direction of a quarter turn is accepted, because the check below undoes whatever the
    // track reports.
    ASSERT_TRUE(rotation == 90 || rotation == 270) << rotation;

    const std::vector<ThumbnailImage> images =
        generate(*asset, {MediaTime::fromSeconds(2, 600)}, 0.05, nullptr, platform::Size{360, 640});
    ASSERT_EQ(images.size(), 1u);
    // Fitted as shown: the sideways picture at its full size.
    EXPECT_EQ(images[0].image.size(), QSize(360, 640));
    // Turned back by the track's own turn, the index strip is on top again and reads the frame.
    const auto back = platform::ImageGenerator::rotated(pictureOf(images[0].image), 360 - rotation);
    // A reported turn of 90 is followed by one of 270, a full circle, so the picture must be 640
    // wide again before its index can be read.
    ASSERT_EQ(back.width(), 640);
    const auto index = screenIndex(back);
    ASSERT_TRUE(index);
    EXPECT_GE(*index, *take->screenIndexAt(1.95));
    EXPECT_LE(*index, *take->screenIndexAt(2.05));
}

}  // namespace
}  // namespace norvale
