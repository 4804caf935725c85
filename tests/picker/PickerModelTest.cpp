/*
 * Drives a picker model directly, with no window or display involved. The first test runs tables
 * of modes and aspects through the conversions in both directions, then feeds in texts and keys
 * that must be refused. The second hooks a counter to each of four change signals and calls the
 * setters in sequence. Its counts accumulate from step to step, so adding or moving a setter call
 * changes the totals expected further down.
 */
#include "picker/PickerModel.h"

#include <gtest/gtest.h>

using namespace norvale;
using Mode = PickerModel::Mode;
using Aspect = PickerModel::RegionAspect;

namespace {

// Only the id and title vary, so two calls with the same arguments give equal selections and a new
// title alone gives a different one.
CaptureSelection displaySelection(uint32_t id, const char* title) {
    return {CaptureSource::display(id), id, {0, 0, 1920, 1080}, title, std::nullopt};
}

}  // namespace

TEST(PickerModelTest, ModesAndAspectsKeepTheirTextsKeysAndRatios) {
    struct ModeRow {
        Mode mode;
        const char* text;
        const char* key;
    };
    const ModeRow modes[] = {{Mode::display, "display", "1"},
                             {Mode::window, "window", "2"},
                             {Mode::region, "region", "3"},
                             {Mode::space, "space", "4"}};
    for (const ModeRow& row : modes) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(toText(row.mode), row.text);
        EXPECT_EQ(pickerModeFromText(row.text), row.mode);
        EXPECT_EQ(PickerModel::shortcutKey(row.mode), row.key);
        EXPECT_EQ(PickerModel::modeForShortcutKey(row.key), row.mode);
    }
    // Mode texts match exactly: a change of case, a leading space or an empty text yields no mode.
    for (const char* other : {"Region", "REGION", "", " display"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(pickerModeFromText(other), std::nullopt);
    }
    // "12" begins with a valid key and the last entry is the Arabic-Indic digit one, so neither a
    // prefix match nor a general digit conversion would pass.
    for (const char* key : {"0", "5", "+", "", "12", "a", "١"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(PickerModel::modeForShortcutKey(key), std::nullopt);
    }

    struct AspectRow {
        Aspect aspect;
        const char* text;
        std::optional<double> ratio;
    };
    const AspectRow aspects[] = {{Aspect::free, "free", std::nullopt},
                                 {Aspect::sixteenByNine, "sixteenByNine", 16.0 / 9.0},
                                 {Aspect::fourByThree, "fourByThree", 4.0 / 3.0},
                                 {Aspect::square, "square", 1.0}};
    for (const AspectRow& row : aspects) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(PickerModel::toText(row.aspect), row.text);
        EXPECT_EQ(PickerModel::regionAspectFromText(row.text), row.aspect);
        EXPECT_EQ(PickerModel::ratio(row.aspect), row.ratio);
    }
}

TEST(PickerModelTest, SignalsOnlyRealChanges) {
    PickerModel model(Mode::window);
    int mode = 0;
    QObject::connect(&model, &PickerModel::modeChanged, [&] { ++mode; });
    int aspect = 0;
    QObject::connect(&model, &PickerModel::regionAspectChanged, [&] { ++aspect; });
    int selection = 0;
    QObject::connect(&model, &PickerModel::selectionChanged, [&] { ++selection; });
    int bar = 0;
    QObject::connect(&model, &PickerModel::controlBarFrameChanged, [&] { ++bar; });

    // These calls repeat the starting values: the constructor's mode, the free aspect, no
    // selection and no bar.
    model.setMode(Mode::window);
    model.setRegionAspect(Aspect::free);
    model.setSelection(std::nullopt);
    model.setControlBarFrame(std::nullopt);
    EXPECT_EQ(mode + aspect + selection + bar, 0);

    model.setMode(Mode::region);
    model.setRegionAspect(Aspect::square);
    EXPECT_EQ(model.mode(), Mode::region);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(aspect, 1);

    model.setSelection(displaySelection(1, "Left"));
    model.setSelection(displaySelection(1, "Left"));
    EXPECT_EQ(selection, 1) << "an equal selection is stored silently";
    model.setSelection(displaySelection(1, "Renamed"));
    model.setSelection(std::nullopt);
    // Three changes count: the first "Left", the new title on the same display, and the clearing.
    EXPECT_EQ(selection, 3);

    model.setControlBarFrame(platform::Rect(10, 10, 300, 40));
    model.setControlBarFrame(platform::Rect(10, 10, 300, 40));
    model.setControlBarFrame(std::nullopt);
    EXPECT_EQ(bar, 2);
}
