// What the editor overlay paints for a display, painted into an image over a grey picture:
// the framing dim leaves the bubble alone and darkens the rest to 55 %, the camera still shows
// around the bubble (mirrored with the style), the outline and handles of a selection, the
// hover outline, and nothing while playing.

#include "editor/EditorBubbleOverlayPainter.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace norvale {
namespace {

namespace P = EditorBubbleOverlayPainter;

// Tests the overlay both by comparing the computed stroke or layers directly and by painting onto
// flat grey and sampling single pixels. A test takes the centred, unmirrored bubble from display()
// and switches on the state it examines. painted() computes the layers for that display and paints
// them together with its camera frame, then near() compares a sampled pixel with a plain or dimmed
// colour. The tests share only constants, so they can run in any order.
const QColor kGrey(200, 200, 200);
const QColor kAccent(20, 120, 220);
const QColor kLeftHalf(0, 0, 255);
const QColor kRightHalf(255, 0, 0);

// An 800 × 450 view showing a 16:9 picture; the bubble (0.24) is the square (346, 171, 108, 108)
// and at zoom 1 the still reaches from x 304 to 496.
constexpr QSize kView(800, 450);

EditorBubbleOverlayDisplay display() {
    EditorBubbleOverlayDisplay d;
    d.placement = BubblePlacement{{0.5, 0.5}, 0.24, {}};
    d.contentSize = {1920, 1080};
    d.cameraSize = {1920, 1080};
    d.style.mirror = false;
    return d;
}

// The halves differ in colour so that one sampled pixel beside the bubble shows whether the still
// was mirrored.
QImage still() {
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 960, 1080, kLeftHalf);
    p.fillRect(960, 0, 960, 1080, kRightHalf);
    return image;
}

// The image has the same size as the view given to layers(), so pixel positions are view
// positions. The grey fill plays the composited picture, bubble included.
QImage painted(const EditorBubbleOverlayDisplay& d, bool hovering = false) {
    QImage image(kView, QImage::Format_ARGB32_Premultiplied);
    image.fill(kGrey);
    QPainter painter(&image);
    P::paint(painter, P::layers(d, kView, hovering, false, kAccent), d.cameraFrame);
    return image;
}

// The tolerance applies to each channel separately and absorbs rounding and blending; alpha is not
// compared.
bool near(QColor a, QColor b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Scales each channel to 55 %, so grey 200 becomes 110 and a full 255 becomes about 140.
QColor dimmed(QColor c) { return QColor::fromRgbF(c.redF() * 0.55f, c.greenF() * 0.55f, c.blueF() * 0.55f); }

TEST(EditorBubbleOverlayPainterTest, OutlineStrokeFollowsStateAndContrast) {
    QColor hover(Qt::white);
    hover.setAlphaF(0.7f);
    struct Case {
        const char* name;
        bool selected;
        bool hovering;
        bool contrast;
        std::optional<P::Stroke> expected;
    };
    // Selection wins over hovering, as the second row sets both and expects the accent. The last
    // row shows that more contrast alone draws no outline.
    const Case cases[] = {
        {"selected", true, false, false, P::Stroke{kAccent, 2}},
        {"selected, more contrast", true, true, true, P::Stroke{kAccent, 3}},
        {"hovered", false, true, false, P::Stroke{hover, 1.5}},
        {"hovered, more contrast", false, true, true, P::Stroke{Qt::white, 2}},
        {"neither", false, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P::outlineStroke(c.selected, c.hovering, c.contrast, kAccent), c.expected);
    }
}

TEST(EditorBubbleOverlayPainterTest, FramingDimsAroundTheBubbleAndShowsTheStill) {
    struct Case {
        const char* name;
        bool mirror;
        QColor leftOfBubble;   // in the framing area, left of the bubble
    };
    // x 320 is 16 px into the 192 px wide still, which is column 160 of 1920 and blue. Mirrored,
    // the same pixel comes from the red half.
    const Case cases[] = {{"as recorded", false, dimmed(kLeftHalf)}, {"mirrored", true, dimmed(kRightHalf)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorBubbleOverlayDisplay d = display();
        d.isFraming = true;
        d.isSelected = true;
        d.style.mirror = c.mirror;
        d.cameraFrame = still();
        const QImage image = painted(d);
        EXPECT_TRUE(near(image.pixelColor(400, 225), kGrey)) << "the composited bubble stays as it is";
        EXPECT_TRUE(near(image.pixelColor(320, 225), c.leftOfBubble)) << "the still, dimmed, beside the bubble";
        EXPECT_TRUE(near(image.pixelColor(200, 225), dimmed(kGrey))) << "the picture beyond the still, dimmed";
        EXPECT_TRUE(near(image.pixelColor(400, 160), dimmed(kGrey))) << "above the still's reach at zoom 1";
        // A tolerance of 40 leaves room for blending at the edge yet still excludes grey, whose
        // red differs from the accent's by 180.
        EXPECT_TRUE(near(image.pixelColor(400, 171), kAccent, 40)) << "the accent outline on the bubble's top edge";
        EXPECT_FALSE(near(image.pixelColor(346, 171), Qt::white, 60)) << "no handle while framing";
    }
}

TEST(EditorBubbleOverlayPainterTest, SelectionHoverAndPlaying) {
    EditorBubbleOverlayDisplay selected = display();
    selected.isSelected = true;
    QImage image = painted(selected);
    // The far corners are 453 and 278 because a 108 px square starting at 346 and 171 has its last
    // pixels there.
    for (const QPoint corner : {QPoint(346, 171), QPoint(453, 171), QPoint(346, 278), QPoint(453, 278)})
        EXPECT_TRUE(near(image.pixelColor(corner), Qt::white, 8)) << "a white handle on the square's corner " << corner.x();
    EXPECT_TRUE(near(image.pixelColor(400, 171), kAccent, 40));
    EXPECT_TRUE(near(image.pixelColor(200, 225), kGrey)) << "no dim without framing";

    image = painted(display(), true);
    // White at 70 % over grey 200 gives 60 + 178.5, or about 239 per channel.
    const int hover = qRound(200 * 0.3 + 255 * 0.7);
    EXPECT_TRUE(near(image.pixelColor(400, 171), QColor(hover, hover, hover), 12));

    // The binding holds copies, so changing d leaves `selected` as it was for the next round.
    for (auto [name, d] : {std::pair{"playing", selected}, std::pair{"faded out", selected}}) {
        SCOPED_TRACE(name);
        if (std::string(name) == "playing") d.isPlaying = true;
        else d.placement.reset();
        // Selection, framing and hovering are all on here, so empty layers can only come from
        // playing or from the missing placement.
        d.isFraming = true;
        const auto layers = P::layers(d, kView, true, false, kAccent);
        EXPECT_TRUE(layers.bubble.isEmpty() && layers.dim.isEmpty() && layers.handles.isEmpty() && !layers.outline);
    }
}

}  // namespace
}  // namespace norvale
