// The timeline's arithmetic off the display: ruler ticks and labels, the picture a cell borrows
// while its own is missing, waveform bar heights and the exposed columns, the volume line and
// its handle's snapping, the scroll bar's metrics, and the texts and titles of regions.

#include "editor/TimelineRegion.h"
#include "editor/TimelineScrollerLayout.h"
#include "editor/TimelineTracks.h"
#include "editor/TimelineVolumeLine.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>

namespace norvale {
namespace {

using platform::MediaTime;
using platform::TimeRange;

MediaTime seconds(double s) { return MediaTime::fromSeconds(s, 600); }
TimeRange range(double start, double end) { return TimeRange::fromStartEnd(seconds(start), seconds(end)); }

// A width of 672 leaves 640 usable points after an inset of 16 at each side. Points per second are
// then 640 × zoom / duration, for example 640 × 4 / 100 = 25.6.
TimelineGeometry geometry(double durationSeconds, double width, double zoom = 1, double start = 0) {
    return TimelineGeometry(EditDecisionList(seconds(durationSeconds)), TimelineViewport{zoom, start}, width);
}

TEST(TimelineTracksTest, RulerTicksAndLabels) {
    struct Case {
        const char* name;
        TimelineGeometry geometry;
        size_t count;
        QString first;
        QString last;
        double firstX;
    };
    const Case cases[] = {
        // 640 usable points over 10 s: 64 points a second, so one tick a second.
        {"whole seconds from 0:00", geometry(10, 672), 11, "0:00", "0:10", 16},
        // 1 s shown over 640 points: tenths, from the tick at the window's start.
        {"tenths when zoomed in", geometry(10, 672, 10, 2), 11, "0:02.0", "0:03.0", 16},
        // An hour in 640 points: 5-minute ticks would be 53 points apart, so 10 minutes.
        {"ten minutes over an hour", geometry(3600, 672), 7, "0:00", "1:00:00", 16},
        // 25 s in 640 points: 5 s ticks; a window starting between ticks begins with the tick
        // before it, left of the inset.
        {"a tick before the window", geometry(100, 672, 4, 12.5), 6, "0:10", "0:35", 16 - 2.5 * 25.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ticks = TimelineTracks::rulerTicks(c.geometry);
        // Asserted, not expected, because front() and back() below are undefined on an empty
        // vector.
        ASSERT_EQ(ticks.size(), c.count);
        EXPECT_EQ(ticks.front().label, c.first);
        EXPECT_EQ(ticks.back().label, c.last);
        // For the window starting at 12.5 s the first tick is at 10 s, so its x is 16 - 64 = -48:
        // ticks may have a negative x.
        EXPECT_NEAR(ticks.front().x, c.firstX, 1e-9);
        for (const auto& tick : ticks) EXPECT_NEAR(tick.x, c.geometry.x(tick.seconds), 1e-9);
    }
    // A recording without length must give no ticks at all, not a lone one at 0:00.
    EXPECT_TRUE(TimelineTracks::rulerTicks(geometry(0, 672)).empty());
}

TEST(TimelineTracksTest, MissingThumbnailsBorrowTheNearestWithinACell) {
    std::map<int, QImage> cache;
    for (int key : {0, 600, 1200}) {
        QImage image(2, 2, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(key / 10, 0, 0));
        cache[key] = image;
    }
    struct Case { const char* name; int key; int radius; int expected; };   // -1: none
    // The radius is inclusive: 300 is exactly 300 from both 0 and 600, and 2000 is exactly 800
    // from 1200. 900 is 300 from either neighbour, so a radius of 200 finds nothing.
    const Case cases[] = {
        {"its own", 600, 0, 600},
        {"a tie takes the lower key", 300, 300, 0},
        {"nearest after", 1100, 200, 1200},
        {"nearest before", 1290, 200, 1200},
        {"too far", 900, 200, -1},
        {"past the last key", 2000, 800, 1200},
        {"before the first key", -100, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage* image = TimelineTracks::thumbnail(cache, c.key, c.radius);
        if (c.expected < 0) {
            EXPECT_EQ(image, nullptr);
        } else {
            ASSERT_NE(image, nullptr);
            // Comparing addresses shows that the result points at the cached image itself and not
            // at a copy. The expected keys are all present, so operator[] inserts nothing here.
            EXPECT_EQ(image, &cache[c.expected]);
        }
    }
    EXPECT_EQ(TimelineTracks::thumbnail({}, 0, 1000), nullptr);
}

TEST(TimelineTracksTest, WaveformBarsOnePerColumnOnADecibelScale) {
    struct Level { const char* name; float peak; double level; };
    // The scale spans 48 dB, so a level is 1 + dB / 48 held to 0 ... 1: -24 dB gives 0.5 and -60
    // dB gives 0. Infinity counts as invalid and gives 0, unlike a finite peak over full scale,
    // which gives 1.
    const Level levels[] = {
        {"full scale", 1.0f, 1},
        {"over full scale", 2.0f, 1},
        {"-24 dB is half", std::pow(10.0f, -24.0f / 20), 0.5},
        {"-48 dB and below is nothing", std::pow(10.0f, -60.0f / 20), 0},
        {"silence", 0.0f, 0},
        {"not a number", NAN, 0},
        {"infinite", INFINITY, 0},
    };
    for (const Level& l : levels) {
        SCOPED_TRACE(l.name);
        EXPECT_NEAR(TimelineTracks::waveformLevel(l.peak), l.level, 1e-6);
    }

    // 4 s, 100 peaks a second: full scale in the second second, silence elsewhere; 160 points a
    // second, so 640 one-point columns.
    WaveformPeaks peaks{100, std::vector<float>(400, 0.0f)};
    // At 100 peaks a second, values 100 to 199 stand for 1 s up to but not including 2 s.
    std::fill(peaks.values.begin() + 100, peaks.values.begin() + 200, 1.0f);
    const TimelineGeometry g = geometry(4, 672);
    const auto bars = TimelineTracks::waveformBars(WaveformState::ready(peaks), g, 40, 0, 672);
    ASSERT_EQ(bars.size(), 640u);
    for (size_t i = 0; i < bars.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(bars[i].x(), 16 + double(i));
        EXPECT_EQ(bars[i].width(), 1);
        const bool loud = i >= 161 && i < 320;   // bins meeting 1 ... 2 s (a bin takes the peak at its start)
        // Column 160 starts at 160 / 160 = 1 s, right on the change from peak 99 to peak 100, so
        // the height there is left open. Position and width have already been checked for these
        // columns. At the other end, column 320 starts at 2 s and must be silent.
        if (i >= 159 && i <= 161) continue;      // the edge columns may take either
        EXPECT_DOUBLE_EQ(bars[i].height(), loud ? 36 : 1) << "half height 18 at full scale, 0.5 at least";
        EXPECT_DOUBLE_EQ(bars[i].center().y(), 20);
    }
    // Only the exposed columns, each at its own place.
    const auto exposed = TimelineTracks::waveformBars(WaveformState::ready(peaks), g, 40, 200, 210);
    ASSERT_FALSE(exposed.empty());
    // One-point bars with a right edge of at least 199 and a left edge of at most 211 start at 198
    // to 211, which makes 14.
    EXPECT_LE(exposed.size(), 14u);
    for (const QRectF& bar : exposed) {
        EXPECT_GE(bar.right(), 199);
        EXPECT_LE(bar.left(), 211);
        // Column 0 sits at x 16, so x - 16 is the index into the full set: a bar at 200 is
        // compared with column 184.
        EXPECT_DOUBLE_EQ(bar.height(), bars[size_t(bar.x() - 16)].height());
    }
    EXPECT_TRUE(TimelineTracks::waveformBars(WaveformState::loading(), g, 40, 0, 672).empty());
    EXPECT_TRUE(TimelineTracks::waveformBars(WaveformState::unavailable(), g, 40, 0, 672).empty());
}

TEST(TimelineTracksTest, NoiseMarkersValue) {
    EXPECT_EQ(TimelineTracks::noiseMarkersValue({}), "None");
    EXPECT_EQ(TimelineTracks::noiseMarkersValue({{5, "Speech"}, {70, "Noise removed"}}),
              "Speech at 0:05, Noise removed at 1:10");
}

TEST(TimelineVolumeLineTest, GainsSnapToStepsAndCatchAtOne) {
    struct Case { const char* name; float proposed; float expected; };
    // The catch reaches 0.075 to either side of 1 and goes before the steps of 0.05. 1.074 would
    // round to 1.05 but becomes 1, while 1.076 is past the catch and rounds to 1.1.
    const Case cases[] = {
        {"within the catch below", 0.93f, 1.0f},
        {"within the catch above", 1.074f, 1.0f},
        {"just outside the catch", 1.076f, 1.1f},
        {"down to a step", 0.82f, 0.8f},
        {"up to a step", 1.13f, 1.15f},
        {"below the catch", 0.92f, 0.9f},
        {"a half step rounds away from zero", 0.025f, 0.05f},
        {"two", 2.0f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(TimelineVolumeLine::snapped(c.proposed), c.expected, 1e-6);
    }
    // 0.95 is a step of its own but lies within the catch. The result is compared without
    // tolerance, since a value merely close to 1 would not do.
    EXPECT_EQ(TimelineVolumeLine::snapped(0.95f), 1.0f) << "exactly one";

    // In a 40-point lane a full lane height less 2 points is a gain of 2.
    EXPECT_NEAR(TimelineVolumeLine::dragged(1.0f, 38, 40), -1.0f, 1e-6);
    // Up is negative, and each point is worth 2 / 38 of gain: 1 + 9.5 × 2 / 38 = 1.5. The downward
    // drag above ends at 1 - 2 = -1, so dragged() does not stop at zero.
    EXPECT_NEAR(TimelineVolumeLine::dragged(1.0f, -9.5, 40), 1.5f, 1e-6);
    // 0.5 + 8.1 × 2 / 38 is about 0.926, within the catch, so the drag lands on exactly 1.
    EXPECT_EQ(TimelineVolumeLine::dragged(0.5f, -8.1, 40), 1.0f);
    // One point stays free at the top and bottom of the lane, which makes y = 39 - 19 × gain.
    EXPECT_DOUBLE_EQ(TimelineVolumeLine::y(0, 40), 39);
    EXPECT_DOUBLE_EQ(TimelineVolumeLine::y(1, 40), 20);
    EXPECT_DOUBLE_EQ(TimelineVolumeLine::y(2, 40), 1);
}

TEST(TimelineVolumeLineTest, SegmentsCoverTheRecording) {
    using Segment = TimelineVolumeLine::Segment;
    EditDecisionList edits(seconds(10));
    EXPECT_EQ(TimelineVolumeLine::segments(edits), (std::vector<Segment>{{range(0, 10), 1.0f}}));
    edits.setVolume(0.5f, range(2, 4));
    edits.setVolume(1.5f, range(4, 6));
    edits.setVolume(0.0f, range(8, 10));
    // The stretches without a volume edit, 0 to 2 and 6 to 8, are filled in at gain 1. A gain of 0
    // still gets its segment, so the line runs unbroken from start to end.
    EXPECT_EQ(TimelineVolumeLine::segments(edits),
              (std::vector<Segment>{{range(0, 2), 1.0f}, {range(2, 4), 0.5f}, {range(4, 6), 1.5f},
                                    {range(6, 8), 1.0f}, {range(8, 10), 0.0f}}));
}

TEST(TimelineScrollerLayoutTest, KnobAndTravel) {
    struct Case {
        const char* name;
        TimelineGeometry geometry;
        double knobWidth, knobX, secondsPerPoint;
    };
    // The knob is track / zoom wide, at least 24 points but never wider than the track. With a
    // span of 25 s out of 100 s, 75 s of travel map onto 640 - 160 = 480 points, so a start of 25
    // s puts the knob at 25 / 75 × 480 = 160. Where the knob fills the track there is no travel,
    // and the position and seconds per point are 0 instead of a division by zero.
    const Case cases[] = {
        {"whole recording: the knob fills the track", geometry(100, 672), 640, 0, 0},
        {"a quarter, a quarter along", geometry(100, 672, 4, 25), 160, 160, 75.0 / 480},
        {"at the end", geometry(100, 672, 4, 75), 160, 480, 75.0 / 480},
        {"far in: 24 points at least", geometry(36000, 672, 36000, 18000), 24, 18000.0 / 35999 * 616, 35999.0 / 616},
        {"a track narrower than the minimum", geometry(100, 40, 4, 0), 8, 0, 0},
        {"no recording", geometry(0, 672), 640, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TimelineScrollerLayout layout(c.geometry);
        EXPECT_NEAR(layout.knobWidth, c.knobWidth, 1e-6);
        EXPECT_NEAR(layout.knobX, c.knobX, 1e-6);
        EXPECT_NEAR(layout.secondsPerPoint, c.secondsPerPoint, 1e-9);
    }
}

TEST(TimelineRegionTest, TextsAndActionTitles) {
    // Pins the decimal point in "1.25×" for text formatted with the default locale. The setting is
    // process-wide and lasts beyond this test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    using Kind = TimelineRegion::Kind;
    struct Case { const char* name; TimelineRegion region; QString description; QString title; };
    // Times drop their fraction, so 7.5 s reads 0:07. The title names what the action would do,
    // not the present state: a kept section offers "Cut" and a removed one "Restore".
    const Case cases[] = {
        {"cut", {Kind::cut(), range(5, 7.5)}, "Cut, 0:05 to 0:07", "Restore"},
        {"kept suggested cut", {Kind::suggestedCut(0, false), range(61, 65)}, "Off-Space section kept, 1:01 to 1:05", "Cut"},
        {"removed suggested cut", {Kind::suggestedCut(2, true), range(1, 2)}, "Off-Space section removed, 0:01 to 0:02",
         "Restore"},
        {"speed", {Kind::speed(2), range(3, 6)}, "Sped up 2×, 0:03 to 0:06", "Normal Speed"},
        {"fractional speed", {Kind::speed(1.25), range(3, 6)}, "Sped up 1.25×, 0:03 to 0:06", "Normal Speed"},
        {"volume", {Kind::volume(0.5f), range(0, 3)}, "Volume 50%, 0:00 to 0:03", "Reset volume"},
        {"trimmed start", {Kind::trimmedStart(), range(0, 1)}, "Trimmed start, 0:00 to 0:01", "Restore"},
        {"trimmed end", {Kind::trimmedEnd(), range(3599, 3661)}, "Trimmed end, 59:59 to 1:01:01", "Restore"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.region.accessibilityDescription(), c.description);
        EXPECT_EQ(c.region.actionTitle(), c.title);
    }
}

}  // namespace
}  // namespace norvale
