/*
 * Tests how blocks of audio are fitted onto a timeline and wrapped into timed buffers. The
 * timeline remembers where accepted audio ended and tells how many leading frames of the next
 * block to skip; the caller moves the start forward by as much. The factory turns samples, a frame
 * count and a start time into a buffer with its own copy, or an error code.
 */
#include "audio/AudioSampleBufferFactory.h"
#include "audio/SampleTimeline.h"

#include <gtest/gtest.h>

#include <vector>

using namespace norvale;
using platform::MediaTime;

namespace {
MediaTime ms(int64_t milliseconds) { return MediaTime(milliseconds, 1'000); }
}  // namespace

// At 48 kHz, 48 frames last 1 ms. The fourth block starts at 1,199 ms while the end is 1,209 ms,
// so 10 ms or 480 frames are skipped and the other 480 run to 1,219 ms. A block that adds nothing
// new returns its full frame count and leaves the end alone.
TEST(SampleTimelineTest, TrimsOverlapsAndLeavesGaps) {
    struct Block { const char* name; MediaTime start; int64_t frames; int64_t skip; MediaTime endAfter; };
    // One path's blocks in order; each row is checked against the timeline the rows before built.
    const Block blocks[] = {
        {"the first block passes whole", ms(1'000), 4'800, 0, ms(1'100)},
        {"meeting exactly", ms(1'100), 4'800, 0, ms(1'200)},
        {"overlapping by 1 ms passes", ms(1'199), 480, 0, ms(1'209)},
        {"10 ms before the end loses 480 frames", ms(1'199), 960, 480, ms(1'219)},
        {"wholly before the end is dropped; the end stays", ms(1'000), 4'800, 4'800, ms(1'219)},
        {"a gap is left alone", ms(2'000), 480, 0, ms(2'010)},
        {"ending inside the last block", ms(2'005), 48, 48, ms(2'010)},
        {"no frames", ms(2'010), 0, 0, ms(2'010)},
        {"an invalid start is dropped", MediaTime::invalid(), 480, 480, ms(2'010)},
    };
    SampleTimeline timeline;
    for (const Block& b : blocks) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(timeline.overlap(b.start, b.frames, 48'000), b.skip);
        ASSERT_TRUE(timeline.end);
        EXPECT_EQ(*timeline.end, b.endAfter);
    }
}

TEST(SampleTimelineTest, TrimmedBlockStartsAtTheOldEndAndPathsAreIndependent) {
    SampleTimeline raw, processed;
    EXPECT_EQ(raw.overlap(ms(0), 4'800, 48'000), 0);
    // Processed audio shifted back by a latency overlaps only on its own path.
    EXPECT_EQ(processed.overlap(ms(-20), 4'800, 48'000), 0);
    // The raw path ends at 100 ms, so a block from 90 ms loses 480 frames. Adding their duration
    // to the start gives 100 ms, where the kept audio joins on without a gap.
    const MediaTime start = ms(90);
    const int64_t skip = raw.overlap(start, 4'800, 48'000);
    EXPECT_EQ(skip, 480);
    EXPECT_EQ(start + MediaTime::fromSeconds(skip / 48'000.0, 1'000'000'000), ms(100));
    EXPECT_EQ(processed.overlap(ms(80), 4'800, 48'000), 0) << "the processed path ended at 80 ms";
    EXPECT_EQ(raw.overlap(ms(0), 4'800, 0.0), 4'800) << "no usable rate";
}

TEST(AudioSampleBufferFactoryTest, MakesMonoFloatBuffersAtTheGivenTime) {
    AudioSampleBufferFactory factory;
    EXPECT_EQ(factory.formatDescription(), platform::AudioFormat::float32(48'000, 1));
    std::vector<float> samples = {0.25f, -0.5f, 1.0f};
    auto buffer = factory.makeSampleBuffer(samples.data(), 3, ms(1'234));
    ASSERT_TRUE(buffer);
    samples[0] = 9;   // the buffer holds its own copy
    EXPECT_EQ(buffer->mediaType(), platform::MediaType::audio);
    EXPECT_EQ(buffer->presentationTime(), ms(1'234));
    EXPECT_EQ(buffer->numSamples(), 3);
    EXPECT_EQ(buffer->audioFormat(), platform::AudioFormat::float32(48'000, 1));
    EXPECT_EQ(std::vector<float>(buffer->audioBuffer().data(), buffer->audioBuffer().data() + 3),
              (std::vector<float>{0.25f, -0.5f, 1.0f}));

    using Code = AudioSampleBufferError::Code;
    // Each row spoils one argument and keeps the sample pointer valid, so the code can be put down
    // to that argument.
    struct Case { const char* name; int64_t frames; MediaTime time; Code code; };
    const Case cases[] = {
        {"no frames", 0, ms(0), Code::noFrames},
        {"negative frames", -3, ms(0), Code::noFrames},
        {"invalid time", 3, MediaTime::invalid(), Code::invalidTime},
        {"indefinite time", 3, MediaTime::indefinite(), Code::invalidTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto failed = factory.makeSampleBuffer(samples.data(), c.frames, c.time);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, c.code);
        EXPECT_FALSE(description(failed.error()).isEmpty());
    }
    // A rate of 0 is accepted on construction; the error appears only when a buffer is made.
    AudioSampleBufferFactory broken(platform::AudioFormat::float32(0, 1));
    EXPECT_EQ(broken.makeSampleBuffer(samples.data(), 3, ms(0)).error().code, Code::invalidFormat);
}
