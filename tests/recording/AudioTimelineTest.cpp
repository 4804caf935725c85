/*
 * Checks how an audio timeline lays buffers end to end by counting frames, and when it asks for
 * silence, a cut or a dropped buffer instead. Placement goes by how far a buffer's start strays
 * from the end of what was placed before. One timeline carries its state through each test, so the
 * order of the calls is part of what is checked.
 */
#include "recording/AudioTimeline.h"

#include <gtest/gtest.h>

using namespace norvale;
using platform::MediaTime;
using Placement = AudioTimeline::Placement;

TEST(AudioTimelineTest, PlacesBuffersWithThirtyMillisecondTolerance) {
    struct Step { const char* name; int64_t startMs; int64_t frames; Placement placement; int64_t nextStartMs; };
    // Each row builds on the next start left by the row above. At 48 frames per millisecond, a
    // start at 70 where 30 was expected needs 40 × 48 = 1920 frames of silence and ends at 30 + 40
    // + 10 = 80. The start at 55 is appended at 80, so it ends at 90, not 65. The 100 ms buffer at
    // 40 overlaps by 50 ms, or 2400 frames, and its other 50 ms end at 140.
    const Step steps[] = {
        {"first buffer", 0, 480, Placement::continuous(), 10},
        {"on time", 10, 480, Placement::continuous(), 20},
        {"on time again", 20, 480, Placement::continuous(), 30},
        {"40 ms late: silence first", 70, 480, Placement::gap(1920), 80},
        {"25 ms early: within tolerance", 55, 480, Placement::continuous(), 90},
        {"50 ms early, shorter than the overlap", 40, 480, Placement::covered(), 90},
        {"50 ms early, longer than the overlap", 40, 4800, Placement::overlap(2400), 140},
        {"exactly 30 ms late", 170, 480, Placement::continuous(), 150},
    };
    AudioTimeline timeline;
    EXPECT_EQ(timeline.nextStart(), std::nullopt);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(timeline.place(MediaTime(s.startMs, 1000), s.frames, 48'000), s.placement);
        ASSERT_TRUE(timeline.nextStart());
        EXPECT_EQ(*timeline.nextStart(), MediaTime(s.nextStartMs, 1000));
    }
}

TEST(AudioTimelineTest, EmptyBuffersAndMissingRatesChangeNothing) {
    AudioTimeline timeline;
    EXPECT_EQ(timeline.place(MediaTime(0, 1000), 0, 48'000), Placement::covered());
    EXPECT_EQ(timeline.place(MediaTime(0, 1000), 480, 0), Placement::covered());
    EXPECT_EQ(timeline, AudioTimeline{});
    ASSERT_EQ(timeline.place(MediaTime(0, 1000), 480, 48'000), Placement::continuous());
    const AudioTimeline before = timeline;
    EXPECT_EQ(timeline.place(MediaTime(500, 1000), -5, 48'000), Placement::covered());
    EXPECT_EQ(timeline.place(MediaTime(500, 1000), 480, -1), Placement::covered());
    EXPECT_EQ(timeline, before);
    // Later buffers are counted at the first buffer's rate.
    EXPECT_EQ(timeline.place(MediaTime(10, 1000), 441, 44'100), Placement::continuous());
    // 480 + 441: the second buffer's frames are added as they come, not converted to the 480 that
    // 10 ms take at 48 kHz.
    EXPECT_EQ(timeline.framesPlaced, 921);
    EXPECT_EQ(timeline.sampleRate, 48'000);
}
