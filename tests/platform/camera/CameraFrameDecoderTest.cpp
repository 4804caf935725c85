// Raw camera frames of colour bars become NV12 pictures in BT.709 video range whose bars keep
// their colours, for JPEG (full range) and YUYV (video range) alike.

#include "platform/camera/CameraFrameDecoder.h"
#include "support/FakeCameraBackend.h"

#include <gtest/gtest.h>

#include <cmath>


using namespace norvale::platform;

namespace {

// The RGB of one NV12 pixel, read back as BT.709 video range.
norvale::testing::Rgb rgbAt(const PixelBuffer& p, int x, int y) {
    // Rows are stepped by bytesPerRow, not by width, because a plane's rows may be padded.
    const double luma = p.planeData(0)[y * p.bytesPerRow(0) + x];
    // One U, V pair serves a block of 2 x 2 pixels: x = 41, y = 11 reads chroma row 5 at byte 40.
    const uint8_t* c = p.planeData(1) + (y / 2) * p.bytesPerRow(1) + (x / 2) * 2;
    // Video range puts black at 16 and white at 235, so 235 becomes 219 * 255 / 219 = 255.
    const double Y = (luma - 16) * 255.0 / 219.0;
    const double U = (c[0] - 128) * 255.0 / 224.0;
    const double V = (c[1] - 128) * 255.0 / 224.0;
    return {static_cast<int>(std::lround(Y + 1.5748 * V)), static_cast<int>(std::lround(Y - 0.1873 * U - 0.4681 * V)),
            static_cast<int>(std::lround(Y + 1.8556 * U))};
}

void expectBars(const PixelBuffer& picture, bool mirrored) {
    const int w = picture.width();
    for (int bar = 0; bar < 8; ++bar) {
        SCOPED_TRACE("bar " + std::to_string(bar));
        // The middle of the bar, away from edges where neighbouring colours share chroma: at width
        // 640, bar 0 is read at x = 40 and bar 7 at x = 600.
        const int x = (2 * bar + 1) * w / 16;
        const norvale::testing::Rgb want = norvale::testing::kColourBars[static_cast<size_t>(mirrored ? 7 - bar : bar)];
        const norvale::testing::Rgb got = rgbAt(picture, x, picture.height() / 2);
        // The tolerance leaves room for rounding in the conversions and for JPEG loss.
        EXPECT_NEAR(got.r, want.r, 10);
        EXPECT_NEAR(got.g, want.g, 10);
        EXPECT_NEAR(got.b, want.b, 10);
    }
}

}  // namespace

TEST(CameraFrameDecoderTest, ColourBarsKeepTheirColours) {
    struct Case {
        const char* name;
        uint32_t format;
        int width, height;
    };
    const Case cases[] = {
        {"MJPEG 1280x720", kPixelFormatMJPEG, 1280, 720},
        {"MJPEG 640x480", kPixelFormatMJPEG, 640, 480},
        {"YUYV 640x480", kPixelFormatYUYV, 640, 480},
    };
    // One decoder takes the cases in turn, so it also has to cope with a change of size and format
    // between frames.
    CameraFrameDecoder decoder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawCameraFrame frame{c.format, c.width, c.height, norvale::testing::colourBarBytes(c.format, c.width, c.height), 0};
        const PixelBuffer picture = decoder.decode(frame);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.format(), PixelFormat::nv12);
        EXPECT_EQ(picture.width(), c.width);
        EXPECT_EQ(picture.height(), c.height);
        expectBars(picture, false);
        expectBars(mirroredCopy(picture), true);
    }
}

TEST(CameraFrameDecoderTest, BrokenFramesGiveNoPicture) {
    CameraFrameDecoder decoder;
    auto jpeg = norvale::testing::colourBarBytes(kPixelFormatMJPEG, 640, 480);
    auto yuyv = norvale::testing::colourBarBytes(kPixelFormatYUYV, 640, 480);
    struct Case {
        const char* name;
        RawCameraFrame frame;
    };
    // The first JPEG is cut to 20 bytes. A YUYV row is 640 * 2 = 1280 bytes, which is what the
    // third case lacks. The last case carries a full set of YUYV bytes, so only its format code
    // can be the reason for refusal.
    const Case cases[] = {
        {"JPEG without its data", {kPixelFormatMJPEG, 640, 480, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20), 0}},
        {"empty JPEG", {kPixelFormatMJPEG, 640, 480, {}, 0}},
        {"YUYV one row short", {kPixelFormatYUYV, 640, 480, std::vector<uint8_t>(yuyv.begin(), yuyv.end() - 1280), 0}},
        {"unknown format", {fourcc('R', 'G', 'B', '3'), 640, 480, yuyv, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(decoder.decode(c.frame).isNull());
    }
    // A good frame after broken ones still decodes.
    EXPECT_FALSE(decoder.decode({kPixelFormatMJPEG, 640, 480, jpeg, 0}).isNull());
}
