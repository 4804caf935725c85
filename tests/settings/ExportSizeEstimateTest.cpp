// The size estimate under the Export pane's quality: one minute of video at the export's bit
// rate plus the sound track, by quality, frame rate and format.

#include "settings/ExportSettingsPane.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace norvale;

TEST(ExportSizeEstimateTest, OneMinuteOfVideoAndSound) {
    struct Case { const char* name; ExportQuality quality; int64_t fps; ExportCodec codec; int64_t bytes; };
    // 38,700,000 bytes × 8 / 60 s is 5.16 Mbit/s, which fits 5 Mbit/s of video and 0.16 of sound;
    // the other rows leave the same .16. A frame rate of 45 gets the figure for 60, 61,200,000,
    // and not a value in between.
    const Case cases[] = {
        {"standard H.264 30", ExportQuality::standard, 30, ExportCodec::h264, 38'700'000},
        {"standard HEVC 30", ExportQuality::standard, 30, ExportCodec::hevc, 23'700'000},
        {"standard HEVC 60", ExportQuality::standard, 60, ExportCodec::hevc, 38'700'000},
        {"high HEVC 30", ExportQuality::high, 30, ExportCodec::hevc, 38'700'000},
        {"standard H.264 60", ExportQuality::standard, 60, ExportCodec::h264, 61'200'000},
        {"high H.264 30", ExportQuality::high, 30, ExportCodec::h264, 61'200'000},
        {"high HEVC 60", ExportQuality::high, 60, ExportCodec::hevc, 53'700'000},
        {"high H.264 60", ExportQuality::high, 60, ExportCodec::h264, 91'200'000},
        {"a stored 45 takes the faster column", ExportQuality::standard, 45, ExportCodec::h264, 61'200'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exportBytesPerMinute(c.quality, c.fps, c.codec), c.bytes);
    }
    // The decimal sign depends on the default locale, so it is fixed before the text is compared.
    // The megabytes are decimal: 38,700,000 / 1,000,000 = 38.7, where units of 1,048,576 would
    // give about 36.9.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(exportSizeEstimate(ExportQuality::standard, 30, ExportCodec::h264), QStringLiteral("About 38.7 MB per minute"));
}
