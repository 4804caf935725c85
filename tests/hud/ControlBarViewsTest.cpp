// The bar's painted pieces without a display: button sizes and fills, the icon button's circle,
// presses seen before the controls, the meter's spoken word, the noise chip's texts and the
// microphone slot reading its levels only while live.

#include "hud/BarIconButton.h"
#include "hud/ControlBarPanel.h"
#include "hud/MicMeterView.h"
#include "hud/MicStatusView.h"
#include "hud/NoiseChip.h"
#include "hud/RecordButton.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/support/FakeFrameTicker.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace norvale;

namespace {

// Sends a press and release at the widget's centre straight through sendEvent, so it needs no
// window on screen, and both are handled before the call returns. Event filters run as for real
// input, which is what lets the panel see the press first.
void press(QWidget* widget, Qt::MouseButton button) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QMouseEvent down(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &down);
    // A release reports the buttons still held after it, so the state is NoButton here while the
    // press carried the button itself.
    QMouseEvent up(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &up);
}

// Hands out whatever levels the test last stored and counts the calls. The count tells a frame
// that was skipped from one that read the same value again.
class ScriptedLevels final : public LevelsSource {
public:
    AudioLevels levels;
    int reads = 0;
    AudioLevels currentLevels() override {
        ++reads;
        return levels;
    }
};

}  // namespace

TEST(ControlBarViewsTest, RecordButtonsSizeAndFill) {
    RecordButton stop(RecordButton::Kind::stop, nullptr);
    EXPECT_EQ(stop.sizeHint(), QSize(28, 28));
    RecordButton record(RecordButton::Kind::record, nullptr);
    record.setText(QStringLiteral("Record"));
    // The expected text width is measured in a 13 point demi-bold copy of the button's font, so
    // the size hint has to measure in that font as well to match exactly.
    QFont font = record.font();
    font.setPointSize(13);
    font.setWeight(QFont::DemiBold);
    EXPECT_EQ(record.sizeHint(), QSize(8 + 6 + QFontMetrics(font).horizontalAdvance("Record") + 28, 28))
        << "a circle, a gap and the text, 14 points each side";
    EXPECT_EQ(record.fillColor(), QColor(255, 59, 48));
    record.setDown(true);
    // Each channel keeps 0.8 of its value: 255 becomes 204, 59 becomes 47.2 and so 47, 48 becomes
    // 38.4 and so 38.
    EXPECT_EQ(record.fillColor(), QColor(204, 47, 38)) << "red mixed with black by 0.2";
}

TEST(ControlBarViewsTest, IconButtonCircleOpacity) {
    struct Case {
        const char* name;
        bool enabled, hovered, pressed, contrast;
        double opacity;
    };
    // A press wins over a hover (0.18, not 0.09) and needs no hover to count. Higher contrast
    // multiplies either by 1.6: 0.09 gives 0.144 and 0.18 gives 0.288. A disabled button stays at
    // 0 whatever else is set.
    const Case cases[] = {
        {"at rest", true, false, false, false, 0},      {"hovered", true, true, false, false, 0.09},
        {"pressed", true, true, true, false, 0.18},     {"hovered, contrast", true, true, false, true, 0.144},
        {"pressed, contrast", true, false, true, true, 0.288}, {"disabled, hovered and pressed", false, true, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the button that is given its address, so it is destroyed after it.
        platform::FakeAccessibilityPrefs prefs;
        prefs.set(false, c.contrast);
        BarIconButton button(&prefs);
        button.setEnabled(c.enabled);
        button.setDown(c.pressed);
        if (c.hovered) {
            // The button is never shown and no pointer moves, so the hover has to be delivered as
            // an enter event.
            QEnterEvent enter(QPointF(14, 14), QPointF(14, 14), QPointF(14, 14));
            QApplication::sendEvent(&button, &enter);
        }
        EXPECT_NEAR(button.backgroundOpacity(), c.opacity, 1e-12);
    }
}

TEST(ControlBarViewsTest, PanelSeesLeftPressesBeforeItsControls) {
    ControlBarPanel panel;
    EXPECT_EQ(panel.level(), platform::WindowLevel::abovePickerOverlay);
    EXPECT_EQ(panel.size(), QSize(640, 44));
    EXPECT_EQ(panel.accessibleName(), "Recording controls");
    // Both callbacks append to one list, so the comparison checks the order as well as the fact of
    // each call.
    std::vector<std::string> order;
    panel.onPress = [&] { order.push_back("press"); };
    // A control added after the panel was made is watched too.
    auto* button = new BarIconButton(nullptr, &panel);
    QObject::connect(button, &QAbstractButton::pressed, [&] { order.push_back("control"); });
    press(button, Qt::LeftButton);
    EXPECT_EQ(order, (std::vector<std::string>{"press", "control"}));
    order.clear();
    // A button does not take a right press, which Qt then offers to its parent. The panel must
    // ignore it on that path too, just as it ignores a middle press made directly on it.
    press(button, Qt::RightButton);
    press(&panel, Qt::MiddleButton);
    EXPECT_TRUE(order.empty());
    // The bare panel counts as well: a left press that hits no control still reports.
    press(&panel, Qt::LeftButton);
    EXPECT_EQ(order, (std::vector<std::string>{"press"}));

    int cancels = 0;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&panel, &escape);   // no callback: nothing happens
    panel.onCancel = [&] { ++cancels; };
    QApplication::sendEvent(&panel, &escape);
    EXPECT_EQ(cancels, 1);
}

TEST(ControlBarViewsTest, MeterWordFollowsThePeakAndChangesOnlyWithTheWord) {
    struct Case {
        const char* name;
        float peak;
        bool clipping;
        const char* word;
    };
    // Both ends of the loud range belong to it: -12 and -3 are Loud, -12.01 is Normal and -2.99 is
    // Very loud. Comparisons with NaN are false, so it needs a result of its own and gets Silent.
    // The clipping flag decides before the peak is looked at, even at -40.
    const Case cases[] = {
        {"at the floor", -60, false, "Silent"},     {"not a number", NAN, false, "Silent"},
        {"quiet", -20, false, "Normal"},           {"just under loud", -12.01f, false, "Normal"},
        {"loud from -12", -12, false, "Loud"},      {"loud to -3", -3, false, "Loud"},
        {"very loud", -2.99f, false, "Very loud"},  {"clipping beats the level", -40, true, "Clipping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioLevels levels;
        levels.peak = c.peak;
        levels.isClipping = c.clipping;
        EXPECT_EQ(MicMeterView::valueWord(levels), c.word);
    }

    MicMeterView meter(nullptr);
    EXPECT_EQ(meter.accessibleName(), "Microphone level");
    // The meter starts out as Silent. The first value, -30, makes it Normal, -11 makes it Loud and
    // the final -12.5 makes it Normal again; the other five values keep the word and must not
    // count as changes.
    for (float peak : {-30.f, -25.f, -20.f, -13.f, -11.f, -10.f, -11.f, -12.5f}) {
        AudioLevels levels;
        levels.peak = peak;
        meter.setLevels(levels);
    }
    EXPECT_EQ(meter.accessibleValueChanges(), 3) << "Silent→Normal, Normal→Loud, Loud→Normal";
    EXPECT_EQ(meter.accessibleDescription(), "Normal");
    EXPECT_EQ(meter.trackRect(), QRectF(0, 3, 70, 6));
}

TEST(ControlBarViewsTest, ChipTexts) {
    struct Case {
        NoiseChipState state;
        const char* text;
        const char* message;
        std::optional<platform::Symbol> symbol;
    };
    // The text on the chip and the full message differ in two rows, too quiet and clipping, where
    // the message adds the cause. Clipping is a chip state of its own and not made from a noise
    // indicator; a clear voice has no symbol.
    const Case cases[] = {
        {NoiseChipState::from(NoiseIndicator::removing()), "Removing background noise", "Removing background noise", platform::Symbol::waveformMinus},
        {NoiseChipState::from(NoiseIndicator::removing(NoiseGroup::fan)), "Removing fan or AC", "Removing fan or AC", platform::Symbol::fan},
        {NoiseChipState::from(NoiseIndicator::clean()), "Voice clear", "Voice clear", std::nullopt},
        {NoiseChipState::from(NoiseIndicator::overwhelmed()), "Noise may be covering your voice", "Noise may be covering your voice",
         platform::Symbol::triangleWarning},
        {NoiseChipState::from(NoiseIndicator::tooQuiet()), "Speak up or move closer", "Too quiet. Speak up or move closer.",
         platform::Symbol::speakerLow},
        {NoiseChipState::clipping(), "Too loud", "Too loud. Your voice is clipping.", platform::Symbol::waveformExclamation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shortText(c.state), c.text);
        EXPECT_EQ(message(c.state), c.message);
        EXPECT_EQ(chipSymbol(c.state), c.symbol);
    }
    // Every group has a symbol of its own.
    std::set<platform::Symbol> symbols;
    for (NoiseGroup g : allNoiseGroups()) symbols.insert(chipSymbol(g));
    // The set drops duplicates, so the sizes agree only if no two groups share a symbol.
    EXPECT_EQ(symbols.size(), allNoiseGroups().size());
}

TEST(ControlBarViewsTest, MicrophoneSlotReadsOnlyWhileLive) {
    // The slot takes ownership in the next line; the raw pointer stays behind to drive frames by
    // hand and is valid as long as the slot lives.
    auto* ticker = new norvale::testing::FakeFrameTicker();
    MicStatusView slot(nullptr, std::unique_ptr<platform::FrameTicker>(ticker));
    slot.show();
    EXPECT_TRUE(slot.offLabel()->isVisible());
    EXPECT_FALSE(slot.meter()->isVisible());

    auto levels = std::make_shared<ScriptedLevels>();
    // The source is shared, so values the test changes later reach the slot at its next read.
    slot.setLevels(levels);
    EXPECT_FALSE(slot.offLabel()->isVisible());
    EXPECT_TRUE(slot.meter()->isVisible());
    EXPECT_FALSE(ticker->isRunning()) << "not live yet";

    slot.setLive(true);
    levels->levels.peak = -6;
    // Three frames at 60 Hz spacing give three reads, up to 50,000,001 ns. The fourth comes just 4
    // ms later, so the count stays at 3.
    int64_t t = 0;
    for (int i = 0; i < 3; ++i) ticker->tick(t += 16'666'667);
    ticker->tick(t += 4'000'000);   // a 240 Hz screen's extra frame is skipped
    EXPECT_EQ(levels->reads, 3);
    EXPECT_EQ(slot.meter()->levels().peak, -6);

    slot.setNoise(NoiseIndicator::removing());
    EXPECT_EQ(shortText(slot.chip()->state()), "Removing background noise");
    // Clipping takes the chip over from the noise state without erasing it: once a later frame
    // reads no clipping, the removing text returns with no new setNoise call.
    levels->levels.isClipping = true;
    ticker->tick(t += 16'666'667);
    EXPECT_TRUE(slot.isClipping());
    EXPECT_EQ(shortText(slot.chip()->state()), "Too loud");
    levels->levels.isClipping = false;
    ticker->tick(t += 16'666'667);
    EXPECT_EQ(shortText(slot.chip()->state()), "Removing background noise");

    slot.setLive(false);
    EXPECT_FALSE(ticker->isRunning());
    EXPECT_EQ(slot.meter()->levels(), AudioLevels{}) << "a hidden bar shows silence";
    // Taking the source away brings back the off label, the state the slot had before it was given
    // one.
    slot.setLevels(nullptr);
    EXPECT_TRUE(slot.offLabel()->isVisible());
}
