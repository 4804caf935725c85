// The shared test take: its movies hold what its header promises, read back through the media
// layer.

#include "support/TakeMaker.h"

#include "platform/media/AssetReader.h"

#include <gtest/gtest.h>

using namespace norvale;
using namespace norvale::testing;

TEST(TakeMakerTest, MoviesCarryTheFrameIndexTheCameraAndTheGap) {
    auto take = makeTake();
    ASSERT_TRUE(take);
    const SessionMedia media = take->load();
    ASSERT_TRUE(media.screen);
    ASSERT_TRUE(media.cameraTrack);
    EXPECT_TRUE(media.microphoneTrack);
    EXPECT_TRUE(media.systemAudioTrack);
    EXPECT_EQ(media.screenTrack.naturalSize, (platform::Size{640, 360}));

    auto reader = platform::AssetReader::create(*media.screen, media.screenTrack, {platform::MediaTime::invalid(), true});
    ASSERT_TRUE(reader);
    int frames = 0;
    // The index drawn in each picture is compared with its timestamp at 30 frames per second: a
    // sample at 0.5 s must carry index 15. Rounding to the nearest number absorbs a timestamp that
    // lies slightly off its frame.
    while (auto sample = (*reader)->copyNextSampleBuffer()) {
        SCOPED_TRACE(frames);
        // The writer may leave frames out under load; those it keeps carry their own index.
        EXPECT_EQ(screenIndex(sample->pixelBuffer()), std::lround(sample->presentationTime().seconds() * 30));
        EXPECT_TRUE(near(colourAt(sample->pixelBuffer(), 320, 300), kScreenColour, 8));
        ++frames;
    }
    // Without a minimum count, a reader that returned nothing at all would skip the loop and pass.
    EXPECT_GT(frames, 10);
    EXPECT_EQ(take->screenIndexAt(0), 0);

    auto camera = platform::AssetReader::create(*media.camera, *media.cameraTrack, {platform::MediaTime::invalid(), true});
    ASSERT_TRUE(camera);
    auto first = (*camera)->copyNextSampleBuffer();
    ASSERT_TRUE(first);
    // Two points of the same picture are read, one on the plain camera colour and one on the
    // marker, so a picture of a single colour cannot satisfy both.
    EXPECT_TRUE(near(colourAt(first->pixelBuffer(), 300, 200), kCameraColour, 10));
    EXPECT_TRUE(near(colourAt(first->pixelBuffer(), 60, 20), kMarkerColour, 10));

    // Only the start of the gap is checked, and a window of 0.2 s is allowed for it; other gaps in
    // the manifest do not matter.
    bool cameraGap = false;
    for (const auto& gap : media.manifest.gaps)
        if (gap.stream == "camera" && gap.start >= 1.3 && gap.start <= 1.5) cameraGap = true;
    EXPECT_TRUE(cameraGap);
}
