// The overlay canvas rendered offscreen over a plain grey picture: dimming, hole, outline and
// handle dots for each contrast setting, no redraw for an equal appearance, the tint's fade and
// morph on a manual clock; and the overlay view's keys.

#include "picker/PickerOverlayCanvas.h"
#include "picker/PickerOverlayView.h"
#include "platform/core/ManualScheduler.h"
#include "platform/desktop/AccessibilityPrefs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace norvale;
using platform::Point;
using platform::Rect;

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;
const QRgb kGrey = qRgb(200, 200, 200);

// A hole at widget pixels (100, 100)–(300, 200): y up, so its origin is 300 − 200 = 100.
const Rect kHole{100, 100, 200, 100};

// Compares the three colour channels and ignores alpha. The default tolerance of 2 absorbs
// rounding in the blending; checks on the outline and the dots pass a wider one.
bool near(QRgb a, QRgb b, int tolerance = 2) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Counts the paint events delivered to the widget it is installed on. It returns false so the
// event still reaches the widget; returning true would swallow it and nothing would be painted.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

class PickerOverlayCanvasTest : public ::testing::Test {
protected:
    // The canvas is shown and flushed here so that its first paints are over before a test starts
    // counting them.
    PickerOverlayCanvasTest() {
        canvas.resize(kWidth, kHeight);
        QImage grey(kWidth, kHeight, QImage::Format_RGB32);
        grey.fill(kGrey);
        canvas.setBackdrop(grey);
        canvas.show();
        flush();
    }

    // Lets every repaint that is due happen (a window repaints on a short timer).
    static void flush() {
        // Runs on real time, unlike the animation, which follows the ManualScheduler. One
        // processEvents() call may return before the repaint timer has fired, so the loop keeps
        // pumping for 100 ms.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    QImage render() {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        // Magenta matches neither the grey nor a dimmed grey, so a pixel the canvas leaves
        // unpainted fails the colour checks.
        image.fill(Qt::magenta);
        canvas.render(&image);
        return image;
    }
    // Read from the canvas's own palette, so the outline checks hold whatever highlight colour the
    // platform uses.
    QRgb accent() const { return canvas.palette().color(QPalette::Highlight).rgb(); }

    // The canvas is built from the scheduler and the preferences, so both are declared before it:
    // members are constructed in this order and destroyed in reverse, which lets them outlive the
    // canvas.
    platform::ManualScheduler scheduler;
    platform::FakeAccessibilityPrefs prefs;
    PickerOverlayCanvas canvas{scheduler, prefs};
};

}  // namespace

TEST_F(PickerOverlayCanvasTest, DimsAroundTheHoleWithAnOutlineAsWideAsTheContrastAsks) {
    struct Case {
        const char* name;
        bool increaseContrast;
        double dimAlpha;
        int outlineWidth;
    };
    const Case cases[] = {{"standard contrast", false, 0.35, 2}, {"increased contrast", true, 0.5, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first argument is Reduce Motion, the second Increase Contrast. Both cases run on one
        // canvas with an equal appearance, so the second pass differs just in the contrast that
        // applyStyle() applies.
        prefs.set(false, c.increaseContrast);
        canvas.applyStyle();
        canvas.showAppearance({kHole, std::nullopt, false}, {}, false);
        const QImage image = render();
        // Black at dimAlpha over grey 200: 200 × 0.65 = 130 for standard contrast, 200 × 0.5 = 100
        // for increased.
        const int dim = qRound(200 * (1 - c.dimAlpha));
        EXPECT_TRUE(near(image.pixel(20, 20), qRgb(dim, dim, dim))) << std::hex << image.pixel(20, 20);
        EXPECT_TRUE(near(image.pixel(200, 150), kGrey)) << "the hole shows the picture undimmed";
        // Along the hole's left edge, inwards: the outline lies inside the hole.
        EXPECT_TRUE(near(image.pixel(98, 150), qRgb(dim, dim, dim)));
        // Columns 100 and 101 for the 2-pixel outline, 100 to 102 for the 3-pixel one. The first
        // column after them must be plain grey again.
        for (int x = 100; x < 100 + c.outlineWidth; ++x) {
            EXPECT_TRUE(near(image.pixel(x, 150), accent(), 8)) << "column " << x << " is not the outline";
        }
        EXPECT_TRUE(near(image.pixel(100 + c.outlineWidth, 150), kGrey)) << "the outline is too wide";
        // The corner pixel is where a white dot would sit, so finding the accent there shows that
        // the false handles flag was respected.
        EXPECT_TRUE(near(image.pixel(100, 100), accent(), 8)) << "no dots without handles";
    }
}

TEST_F(PickerOverlayCanvasTest, HandleDotsSitOnTheCornersAndEdgeMiddlesOnlyWhenAsked) {
    canvas.showAppearance({kHole, std::nullopt, true}, {}, false);
    QImage image = render();
    // Widget pixels, y down, clockwise from the top-left corner. The hole ends at x = 300 and y =
    // 200, so its last column is 299 and its last row 199.
    const QPoint handles[] = {{100, 100}, {200, 100}, {299, 100}, {299, 150},
                              {299, 199}, {200, 199}, {100, 199}, {100, 150}};
    for (const QPoint& h : handles) {
        SCOPED_TRACE(testing::Message() << h.x() << "," << h.y());
        EXPECT_TRUE(near(image.pixel(h), qRgb(255, 255, 255), 12)) << std::hex << image.pixel(h);
    }
    // Halfway between the corner dot at x = 100 and the middle dot at x = 200, so it also limits
    // how large the dots may be.
    EXPECT_TRUE(near(image.pixel(150, 100), accent(), 8)) << "the outline between two dots";

    // Without a hole everything is dimmed: no outline, no dots even when handles are asked for.
    canvas.showAppearance({std::nullopt, std::nullopt, true}, {}, false);
    image = render();
    for (const QPoint& h : handles) EXPECT_TRUE(near(image.pixel(h), qRgb(130, 130, 130)));
}

TEST_F(PickerOverlayCanvasTest, AnEqualAppearanceIsNotRedrawnWhateverTheOffset) {
    PaintCounter counter;
    canvas.installEventFilter(&counter);
    // Global coordinates of a canvas whose overlay lies at (1920, 0): the offset brings them home.
    canvas.showAppearance({kHole.offsetBy(1920, 0), std::nullopt, false}, {-1920, 0}, false);
    flush();
    EXPECT_TRUE(near(render().pixel(200, 150), kGrey)) << "the offset did not bring the hole into the canvas";
    // Both baselines are read after the render() above, so any painting that call causes is
    // already included and cannot be mistaken for a redraw later.
    const int redraws = canvas.redrawCount();
    const int paints = counter.paints;

    // Same appearance, another offset. The comparison looks at the appearance as passed in, before
    // the offset is applied, so a change of offset alone draws nothing.
    canvas.showAppearance({kHole.offsetBy(1920, 0), std::nullopt, false}, {-1000, 50}, false);
    flush();
    EXPECT_EQ(canvas.redrawCount(), redraws);
    EXPECT_EQ(counter.paints, paints);

    // Just the handles flag differs from the appearance on show, and that is enough for exactly
    // one more redraw.
    canvas.showAppearance({kHole.offsetBy(1920, 0), std::nullopt, true}, {-1920, 0}, false);
    flush();
    EXPECT_EQ(canvas.redrawCount(), redraws + 1) << "a different appearance is drawn";
}

TEST_F(PickerOverlayCanvasTest, TheTintFadesInAndMorphsOnTheClockAndReduceMotionOnlyDropsTheMorph) {
    const Rect first{20, 20, 100, 100};    // widget (20, 180)–(120, 280)
    const Rect second{220, 20, 100, 100};  // widget (220, 180)–(320, 280)
    // The second field of the appearance is the tinted rectangle, and the last argument asks for
    // animation. Without a hole the whole picture is dimmed, so the pixel at the centre of the
    // first rectangle starts at 130.
    canvas.showAppearance({std::nullopt, first, false}, {}, true);
    EXPECT_TRUE(canvas.isAnimating());
    const QRgb dimmed = render().pixel(70, 230);
    EXPECT_TRUE(near(dimmed, qRgb(130, 130, 130))) << "the tint starts invisible";
    // The clock moves only when told to, so this finishes the fade at once without waiting;
    // isAnimating() turning false confirms that 0.2 s is past its end.
    scheduler.advanceSeconds(0.2);
    EXPECT_FALSE(canvas.isAnimating());
    const QRgb tinted = render().pixel(70, 230);
    EXPECT_FALSE(near(tinted, dimmed, 4)) << "the tint never showed";

    // To another window: half way through, the tint lies between the two.
    canvas.showAppearance({std::nullopt, second, false}, {}, true);
    // Midway between left edges 20 and 220 is 120, so the tint should span about 120 to 220: x =
    // 200 is covered, while x = 30 has been left behind.
    scheduler.advanceSeconds(0.09);
    QImage image = render();
    EXPECT_TRUE(near(image.pixel(200, 230), tinted, 2)) << "the morphing tint covers the middle";
    EXPECT_FALSE(near(image.pixel(30, 230), tinted, 4)) << "the tint already left the first window's left side";
    // Runs the morph past its end. The tint must then cover the second rectangle's centre, x =
    // 270, and the first one's centre, x = 70, must be back to the plain dimmed colour.
    scheduler.advanceSeconds(0.2);
    image = render();
    EXPECT_TRUE(near(image.pixel(270, 230), tinted, 2));
    EXPECT_TRUE(near(image.pixel(70, 230), dimmed, 2));

    // Reduce Motion: the tint jumps to the next window, but fading out still takes its time.
    prefs.set(true, false);
    canvas.showAppearance({std::nullopt, first, false}, {}, true);
    EXPECT_FALSE(canvas.isAnimating());
    EXPECT_TRUE(near(render().pixel(70, 230), tinted, 2));
    // An empty appearance has no rectangle to jump to, so the tint fades out where it is, and that
    // still runs as an animation under Reduce Motion.
    canvas.showAppearance({}, {}, true);
    EXPECT_TRUE(canvas.isAnimating()) << "the tint fades out";
    scheduler.advanceSeconds(0.2);
    EXPECT_TRUE(near(render().pixel(70, 230), dimmed, 2));
}

TEST(PickerOverlayViewTest, KeysBecomeCommands) {
    using Mode = PickerModel::Mode;
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        // Empty when the key combination maps to no picker command.
        std::optional<PickerCommand> command;
    };
    // Modifiers have to match: Alt with an arrow or Shift with Return gives nothing, while the
    // keypad modifier is accepted for Enter. A move carries a direction with y up, so Up is +1,
    // and a step of 1, or 10 with Shift.
    const Case cases[] = {
        {"Ctrl+1", Qt::Key_1, Qt::ControlModifier, PickerCommand::mode(Mode::display)},
        {"Ctrl+4", Qt::Key_4, Qt::ControlModifier, PickerCommand::mode(Mode::space)},
        {"Ctrl+5", Qt::Key_5, Qt::ControlModifier, std::nullopt},
        {"Ctrl+Shift+1", Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier, std::nullopt},
        {"Ctrl+Alt+2", Qt::Key_2, Qt::ControlModifier | Qt::AltModifier, std::nullopt},
        {"Ctrl+F", Qt::Key_F, Qt::ControlModifier, PickerCommand::showWindowList()},
        {"Ctrl+W", Qt::Key_W, Qt::ControlModifier, PickerCommand::cancel()},
        {"plain F", Qt::Key_F, Qt::NoModifier, std::nullopt},
        {"Return", Qt::Key_Return, Qt::NoModifier, PickerCommand::confirm()},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, PickerCommand::confirm()},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, PickerCommand::cancel()},
        {"Left", Qt::Key_Left, Qt::NoModifier, PickerCommand::move(-1, 0, 1)},
        {"Up", Qt::Key_Up, Qt::NoModifier, PickerCommand::move(0, 1, 1)},
        {"Shift+Right", Qt::Key_Right, Qt::ShiftModifier, PickerCommand::move(1, 0, 10)},
        {"Shift+Down", Qt::Key_Down, Qt::ShiftModifier, PickerCommand::move(0, -1, 10)},
        {"Alt+Left", Qt::Key_Left, Qt::AltModifier, std::nullopt},
        {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PickerOverlayView::command(c.key, c.modifiers), c.command);
    }
}

// A canvas that goes while it animates (the picker closing on a double click) leaves no tick
// behind to run on it, at whatever point of the animation it goes.
TEST(PickerOverlayCanvasLifetimeTest, ACanvasDestroyedAtAnyPointOfItsAnimationIsNeverTickedAgain) {
    // Shared by all passes and outliving each canvas, so a tick left queued by a destroyed canvas
    // would still be here to be run or counted.
    platform::ManualScheduler scheduler;
    platform::FakeAccessibilityPrefs prefs;
    // Steps of 10 ms from the very start, before any time has passed. The bound is inclusive, so a
    // duration that is a multiple of 10 ms also covers destruction just as the animation ends.
    for (int64_t elapsedNs = 0; elapsedNs <= PickerOverlayCanvas::kAnimationNs; elapsedNs += 10'000'000) {
        auto canvas = std::make_unique<PickerOverlayCanvas>(scheduler, prefs);
        canvas->resize(kWidth, kHeight);
        canvas->showAppearance({kHole, kHole, false}, {}, true);
        // Without a running animation the rest of the pass would prove nothing, so the test stops
        // here.
        ASSERT_TRUE(canvas->isAnimating());
        scheduler.advanceNs(elapsedNs);
        canvas.reset();
        // Gives a leftover tick ample time to fire on the destroyed canvas; the count below then
        // shows that nothing is still queued.
        scheduler.advanceSeconds(1);
        EXPECT_EQ(scheduler.pendingCount(), 0u) << "after " << elapsedNs << " ns";
    }
}
