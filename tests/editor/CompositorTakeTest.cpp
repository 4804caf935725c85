// An edited take read through the composition: frames at chosen edited times show the right
// screen frame and the camera bubble where the edits put it, in the export's NV12 and in the
// still's BGRA, which agree.

#include "editor/CompositionBuilder.h"
#include "platform/media/CompositionVideoReader.h"
#include "support/TakeMaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace norvale;
using namespace norvale::testing;
using platform::MediaTime;
using platform::PixelBuffer;
using platform::TimeRange;

namespace {

TimeRange range(double start, double end) {
    return TimeRange::fromStartEnd(MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(end, 600));
}

// Render size 640 × 360, bubble size 0.4 centred at (0.25, 0.5): a square of 144 at (88, 108).
constexpr int kSide = 144;
constexpr int kLeft = 88;
constexpr int kTop = 108;

int luma(const QColor& c) { return static_cast<int>(std::lround(0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue())); }

class CompositorTakeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_take = makeTake().release();
        ASSERT_TRUE(s_take);
        BubbleEdits bubble;
        bubble.keyframes = {{0, BubblePlacement{{0.25, 0.5}, 0.4, {}}}};
        s_take->writeBubbleEdits(bubble);
        EditDecisionList edits(MediaTime(3, 1));
        edits.cuts = {range(0.5, 1.0)};
        edits.setSpeed(2, range(2.2, 2.8));
        s_take->writeEdits(edits);
    }
    static void TearDownTestSuite() {
        delete s_take;
        s_take = nullptr;
    }

    // The take's bubble, hidden from 2.6 s of source time on (fully faded out at 2.75 s).
    static std::shared_ptr<BubbleTrackSource> bubbleHiddenLate(const SessionMedia& media) {
        BubbleTrack track = media.bubbleTrack;
        BubbleKeyframe hidden;
        hidden.t = 2.6;
        hidden.center = {0.25, 0.5};
        hidden.size = 0.4;
        hidden.visible = false;
        track.keyframes.push_back(hidden);
        track.fades = BubbleTrack::makeFades(track.style.visible, track.keyframes);
        return std::make_shared<BubbleTrackSource>(track);
    }

    // The composed frame at `edited` seconds.
    static PixelBuffer frameAt(const BuiltComposition& built, double edited) {
        platform::CompositionVideoReader reader(built.composition, built.videoComposition,
                                                {.startTime = MediaTime::fromSeconds(edited, 30)});
        auto sample = reader.copyNextSampleBuffer();
        EXPECT_TRUE(sample) << (reader.error() ? reader.error()->text : std::string("no frame"));
        if (!sample) return {};
        EXPECT_EQ(sample->presentationTime(), MediaTime::fromSeconds(edited, 30));
        return sample->pixelBuffer();
    }

    static inline MadeTake* s_take = nullptr;
};

}  // namespace

TEST_F(CompositorTakeTest, FramesShowTheScreenAndTheBubbleWhereTheEditsPutIt) {
    const SessionMedia media = s_take->load();
    ASSERT_TRUE(media.bubbleTrack.edits);
    EditDecisionList stored(MediaTime(3, 1));
    stored.cuts = {range(0.5, 1.0)};
    stored.setSpeed(2, range(2.2, 2.8));

    struct Case {
        const char* name;
        double edited;
        double source;
        bool bubble;
    };
    const Case cases[] = {
        {"before the cut", 0.2, 0.2, true},
        {"after the cut", 0.6, 1.1, true},
        {"in the camera's gap", 1.2, 1.7, false},
        {"in the 2× stretch", 1.8, 2.4, true},
        {"at opacity 0", 2.1, 2.9, false},
    };
    for (CompositionMode mode : {CompositionMode::exportMovie, CompositionMode::stillFrame}) {
        SCOPED_TRACE(mode == CompositionMode::exportMovie ? "export" : "still");
        const auto built = buildComposition(media, stored,
                                            {.frameRate = 30, .mode = mode, .bubble = bubbleHiddenLate(media), .renderSize = {640, 360}});
        ASSERT_TRUE(built);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const PixelBuffer frame = frameAt(*built, c.edited);
            ASSERT_FALSE(frame.isNull());
            EXPECT_EQ(frame.format(), mode == CompositionMode::exportMovie ? platform::PixelFormat::nv12 : platform::PixelFormat::bgra);
            ASSERT_EQ(frame.width(), 640);
            EXPECT_EQ(screenIndex(frame), s_take->screenIndexAt(c.source));
            // Away from the bubble, the screen as recorded.
            EXPECT_TRUE(near(colourAt(frame, 500, 300), kScreenColour, 8)) << colourAt(frame, 500, 300).name().toStdString();
            const QColor inside = colourAt(frame, kLeft + kSide * 7 / 10, kTop + kSide * 7 / 10);
            if (!c.bubble) {
                EXPECT_TRUE(near(inside, kScreenColour, 8)) << inside.name().toStdString();
                continue;
            }
            EXPECT_TRUE(near(inside, kCameraColour, 12)) << inside.name().toStdString();
            // The marker of the camera's top-left corner shows at the bubble's top right: mirrored.
            const QColor topRight = colourAt(frame, kLeft + kSide - 20, kTop + 20);
            const QColor topLeft = colourAt(frame, kLeft + 20, kTop + 20);
            EXPECT_TRUE(near(topRight, kMarkerColour, 16)) << topRight.name().toStdString();
            EXPECT_TRUE(near(topLeft, kCameraColour, 16)) << topLeft.name().toStdString();
            // The square's corner lies outside the rounded outline: screen, at most a little
            // shadowed.
            const QColor corner = colourAt(frame, kLeft + 1, kTop + 1);
            EXPECT_TRUE(near(corner, kScreenColour, 24)) << corner.name().toStdString();
            // Below the bubble a darker band of shadow.
            const QColor below = colourAt(frame, kLeft + kSide / 2, kTop + kSide + 4);
            EXPECT_LT(luma(below), luma(kScreenColour) - 8) << below.name().toStdString();
            EXPECT_GT(luma(below), luma(kScreenColour) / 2) << below.name().toStdString();
        }
    }
}

TEST_F(CompositorTakeTest, ExportNV12MatchesTheBGRAReference) {
    const SessionMedia media = s_take->load();
    EditDecisionList edits(MediaTime(3, 1));
    const auto exported = buildComposition(media, edits, {.frameRate = 30, .mode = CompositionMode::exportMovie, .renderSize = {640, 360}});
    const auto still = buildComposition(media, edits, {.frameRate = 30, .mode = CompositionMode::stillFrame, .renderSize = {640, 360}});
    ASSERT_TRUE(exported && still);
    for (double t : {0.3, 1.0}) {
        SCOPED_TRACE(t);
        const PixelBuffer nv12 = frameAt(*exported, t);
        const PixelBuffer bgra = frameAt(*still, t);
        ASSERT_FALSE(nv12.isNull() || bgra.isNull());
        // Luma of every pixel; the bubble and its shadow are blended once into each form, so
        // they agree closest. Elsewhere the reference carries the RGB conversion of the
        // recorded 4:2:0 picture, whose chroma steps at the index strip cost a few levels.
        int worstLuma = 0;
        int worstInBubble = 0;
        for (int y = 0; y < 360; ++y) {
            for (int x = 0; x < 640; ++x) {
                const QColor c = colourAt(bgra, x, y);
                const double expected = 16 + 219.0 / 255 * (0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue());
                const int got = nv12.planeData(0)[static_cast<size_t>(y) * nv12.bytesPerRow(0) + x];
                const int diff = static_cast<int>(std::lround(std::abs(got - expected)));
                worstLuma = std::max(worstLuma, diff);
                if (x >= kLeft - 30 && x < kLeft + kSide + 30 && y >= kTop - 30 && y < kTop + kSide + 30)
                    worstInBubble = std::max(worstInBubble, diff);
            }
        }
        EXPECT_LE(worstLuma, 6);
        EXPECT_LE(worstInBubble, 3);
        // Colour where chroma is flat: the screen, the camera, the marker.
        for (QPoint p : {QPoint(500, 300), QPoint(kLeft + kSide * 7 / 10, kTop + kSide * 7 / 10), QPoint(kLeft + kSide - 20, kTop + 20)}) {
            SCOPED_TRACE(p.x());
            EXPECT_TRUE(near(colourAt(nv12, p.x(), p.y()), colourAt(bgra, p.x(), p.y()), 6));
        }
    }
}

// Reading ahead (sources decoded on the tracks' queues, frames drawn on several lanes) hands out
// what reading one frame at a time does: every frame in order at its exact edited time, across
// the cut and the 2× stretch, the same pictures, and a repeated picture as the very same buffer
// exactly where one-at-a-time reading repeats it (the export holds repeats by identity).
TEST_F(CompositorTakeTest, ReadingAheadHandsOutWhatReadingOneAtATimeDoes) {
    const SessionMedia media = s_take->load();
    EditDecisionList edits(MediaTime(3, 1));
    edits.cuts = {range(0.5, 1.0)};
    edits.setSpeed(2, range(2.2, 2.8));
    const auto built = buildComposition(media, edits, {.frameRate = 30, .mode = CompositionMode::exportMovie, .renderSize = {640, 360}});
    ASSERT_TRUE(built);
    struct Read {
        std::vector<MediaTime> times;
        std::vector<PixelBuffer> pictures;
    };
    const auto readAll = [&](platform::CompositionVideoReader::Options options) {
        Read read;
        options.highQualityRendering = true;
        platform::CompositionVideoReader reader(built->composition, built->videoComposition, options);
        while (auto sample = reader.copyNextSampleBuffer()) {
            read.times.push_back(sample->presentationTime());
            read.pictures.push_back(sample->pixelBuffer());
        }
        EXPECT_FALSE(reader.error()) << reader.error()->text;
        return read;
    };
    const Read one = readAll({.framesInFlight = 1});
    const Read ahead = readAll(platform::CompositionVideoReader::Options::readingAhead());

    // 3 s less the 0.5 s cut, the 0.6 s stretch taking half as long: 2.2 s of 30 fps frames.
    ASSERT_EQ(one.times.size(), static_cast<size_t>(std::lround(built->duration.seconds() * 30)));
    EXPECT_GE(one.times.size(), 60u);
    ASSERT_EQ(ahead.times.size(), one.times.size());
    for (size_t i = 0; i < ahead.times.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ahead.times[i], MediaTime(static_cast<int64_t>(i), 30));
        EXPECT_EQ(ahead.times[i], one.times[i]);
        const PixelBuffer& a = ahead.pictures[i];
        const PixelBuffer& b = one.pictures[i];
        ASSERT_EQ(a.format(), b.format());
        for (int plane = 0; plane < 2; ++plane)
            for (int row = 0; row < a.planeHeight(plane); ++row)
                ASSERT_EQ(std::memcmp(a.planeData(plane) + static_cast<size_t>(row) * a.bytesPerRow(plane),
                                      b.planeData(plane) + static_cast<size_t>(row) * b.bytesPerRow(plane),
                                      static_cast<size_t>(a.width())),
                          0)
                    << "plane " << plane << " row " << row;
        if (i > 0) {
            EXPECT_EQ(a == ahead.pictures[i - 1], b == one.pictures[i - 1]);
        }
    }

    // A reader given up early, while its tracks decode ahead and frames are being drawn, ends
    // everything it started before its sources go (ASan tells otherwise).
    for (int taken : {0, 1, 7}) {
        SCOPED_TRACE(taken);
        platform::CompositionVideoReader reader(built->composition, built->videoComposition,
                                                platform::CompositionVideoReader::Options::readingAhead());
        for (int i = 0; i < taken; ++i) {
            auto sample = reader.copyNextSampleBuffer();
            ASSERT_TRUE(sample);
            EXPECT_EQ(sample->presentationTime(), MediaTime(i, 30));
        }
    }
}
