// The small enumerations that the settings store by text, and the render errors that loading a
// session raises.
#include "session/RenderError.h"
#include "session/ExportCodec.h"
#include "session/ExportQuality.h"
#include "session/PickerMode.h"

#include <gtest/gtest.h>

using namespace norvale;

// Each text goes through all three parsers, so a row also proves that a text belonging to one
// enumeration is refused by the other two.
TEST(StoredChoicesTest, TextsReadBackOnlyWhenExact) {
    struct Case {
        const char* text;
        std::optional<PickerMode> mode;
        std::optional<ExportQuality> quality;
        std::optional<ExportCodec> codec;
    };
    // The closing rows must match nothing: "Display", "HIGH" and "HEVC" differ from a stored text
    // only in their capitals, and "h265" is not accepted as another spelling of "hevc".
    const Case cases[] = {
        {"display", PickerMode::display, std::nullopt, std::nullopt},
        {"window", PickerMode::window, std::nullopt, std::nullopt},
        {"region", PickerMode::region, std::nullopt, std::nullopt},
        {"space", PickerMode::space, std::nullopt, std::nullopt},
        {"standard", std::nullopt, ExportQuality::standard, std::nullopt},
        {"high", std::nullopt, ExportQuality::high, std::nullopt},
        {"h264", std::nullopt, std::nullopt, ExportCodec::h264},
        {"hevc", std::nullopt, std::nullopt, ExportCodec::hevc},
        {"Display", std::nullopt, std::nullopt, std::nullopt},
        {"HIGH", std::nullopt, std::nullopt, std::nullopt},
        {"HEVC", std::nullopt, std::nullopt, std::nullopt},
        {"h265", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pickerModeFromText(c.text), c.mode);
        EXPECT_EQ(exportQualityFromText(c.text), c.quality);
        EXPECT_EQ(exportCodecFromText(c.text), c.codec);
        // Writing back is checked only where a value is expected, because dereferencing an empty
        // optional is undefined. "high" must parse to ExportQuality::high and be written as "high"
        // again, or a saved setting would not survive a reload.
        if (c.mode) {
            EXPECT_EQ(toText(*c.mode), c.text);
        }
        if (c.quality) {
            EXPECT_EQ(toText(*c.quality), c.text);
        }
        if (c.codec) {
            EXPECT_EQ(toText(*c.codec), c.text);
        }
    }
    // Only the two ends of the list are fixed here; the order between them is not checked.
    EXPECT_EQ(kAllPickerModes.front(), PickerMode::display);
    EXPECT_EQ(kAllPickerModes.back(), PickerMode::space);
}

TEST(StoredChoicesTest, RenderErrorTexts) {
    const RenderError read = RenderError::readFailed("FileError 2: No such file or directory");
    EXPECT_EQ(description(read), "Part of the recording couldn’t be read.");
    // The detail given to readFailed comes back unchanged as the reason, while the description
    // stays a general sentence without it.
    EXPECT_EQ(failureReason(read), QString("FileError 2: No such file or directory"));
    EXPECT_EQ(description(RenderError::screenMissing()), "The screen recording is missing or damaged.");
    // An error that carries no detail has no reason at all, which is different from an empty one.
    EXPECT_EQ(failureReason(RenderError::screenMissing()), std::nullopt);
    // Both errors are read failures, so equality has to take the carried detail into account.
    EXPECT_NE(read, RenderError::readFailed("other"));
}
