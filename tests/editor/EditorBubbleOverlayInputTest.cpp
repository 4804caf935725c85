// How the editor overlay reads wheel and pinch events: Ctrl zooms (1.1 per wheel line, e^(0.006·dy)
// for touchpad pixels, direction turned for inverted devices), plain scrolling pans (10 points a
// line), a phase-less event or a scroll's end closes the step; pinch factors never fall below 0.01.

#include "editor/EditorBubbleOverlayInput.h"

#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>

namespace norvale {
namespace {

using Input = EditorBubbleOverlayInput::WheelStep;
using Kind = EditorBubbleOverlayInput::WheelStep::Kind;

TEST(EditorBubbleOverlayInputTest, WheelZoomsWithCtrlAndPansWithout) {
    struct Case {
        const char* name;
        QPoint pixelDelta;
        QPoint angleDelta;
        bool ctrl;
        bool inverted;
        Qt::ScrollPhase phase;
        Input expected;
    };
    // An angle of 120 is one wheel line, so -240 gives 1.1^-2, about 0.826. Where pixels are
    // present they win over the angle: 10 pixels give e^0.06, about 1.062, while the angle of 30
    // would give about 1.024. The pan cases show the same, with (3, -4) used as it is and (9, -12)
    // ignored.
    const Case cases[] = {
        {"one line up with Ctrl", {}, {0, 120}, true, false, Qt::NoScrollPhase, {Kind::zoom, 1.1, {}, true}},
        {"two lines down with Ctrl", {}, {0, -240}, true, false, Qt::NoScrollPhase, {Kind::zoom, std::pow(1.1, -2), {}, true}},
        {"touchpad pixels with Ctrl", {0, 10}, {0, 30}, true, false, Qt::ScrollUpdate, {Kind::zoom, std::exp(0.06), {}, false}},
        {"touchpad pixels with Ctrl, inverted", {0, 10}, {0, 30}, true, true, Qt::ScrollUpdate,
         {Kind::zoom, std::exp(-0.06), {}, false}},
        {"one line sideways pans ten points", {}, {120, 0}, false, false, Qt::NoScrollPhase, {Kind::pan, 1, {10, 0}, true}},
        {"a line down pans ten points", {}, {0, -120}, false, false, Qt::NoScrollPhase, {Kind::pan, 1, {0, -10}, true}},
        {"touchpad pixels pan as they are", {3, -4}, {9, -12}, false, false, Qt::ScrollUpdate, {Kind::pan, 1, {3, -4}, false}},
        {"a touchpad scroll's start keeps it open", {}, {}, false, false, Qt::ScrollBegin, {Kind::pan, 1, {0, 0}, false}},
        {"a touchpad scroll's end closes it", {}, {}, false, false, Qt::ScrollEnd, {Kind::pan, 1, {0, 0}, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QWheelEvent event(QPointF(50, 50), QPointF(50, 50), c.pixelDelta, c.angleDelta, Qt::NoButton,
                                c.ctrl ? Qt::ControlModifier : Qt::NoModifier, c.phase, c.inverted);
        const Input step = EditorBubbleOverlayInput::wheelStep(event);
        // Every field is checked for both kinds, so a zoom must leave the pan at zero and a pan
        // must leave the factor at 1, which changes nothing if applied.
        EXPECT_EQ(step.kind, c.expected.kind);
        EXPECT_NEAR(step.factor, c.expected.factor, 1e-12);
        EXPECT_EQ(step.panDelta, c.expected.panDelta);
        EXPECT_EQ(step.ends, c.expected.ends);
    }
}

TEST(EditorBubbleOverlayInputTest, PinchFactorsAndEnds) {
    struct Case {
        const char* name;
        Qt::NativeGestureType type;
        double value;
        std::optional<EditorBubbleOverlayInput::PinchStep> expected;
    };
    // The factor is 1 plus the event's value. A value of -3 would give -2, which is no usable
    // scale, so it is raised to 0.01. Beginning and ending carry factor 1 and differ only in
    // whether they close the step. Other gestures give no step at all, even when they carry a
    // value, as the rotation by 5 does.
    const Case cases[] = {
        {"begin opens without zooming", Qt::BeginNativeGesture, 0, EditorBubbleOverlayInput::PinchStep{1, false}},
        {"spread by a tenth", Qt::ZoomNativeGesture, 0.1, EditorBubbleOverlayInput::PinchStep{1.1, false}},
        {"pinched by -0.99: a hundredth", Qt::ZoomNativeGesture, -0.99, EditorBubbleOverlayInput::PinchStep{0.01, false}},
        {"pinched past -1: still a hundredth", Qt::ZoomNativeGesture, -3, EditorBubbleOverlayInput::PinchStep{0.01, false}},
        {"end closes", Qt::EndNativeGesture, 0, EditorBubbleOverlayInput::PinchStep{1, true}},
        {"rotation is no pinch", Qt::RotateNativeGesture, 5, std::nullopt},
        {"a smart zoom is no pinch", Qt::SmartZoomNativeGesture, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The type and the value are the only arguments that vary; the two fingers and the
        // positions are the same in each case.
        const QNativeGestureEvent event(c.type, QPointingDevice::primaryPointingDevice(), 2, QPointF(5, 5), QPointF(5, 5),
                                        QPointF(5, 5), c.value, QPointF());
        const auto step = EditorBubbleOverlayInput::pinchStep(event);
        ASSERT_EQ(step.has_value(), c.expected.has_value());
        // Cases that expect no step are finished here, because the checks below read both
        // optionals.
        if (!step) continue;
        // A tolerance is needed because 1 - 0.99 is not exactly 0.01 in floating point.
        EXPECT_NEAR(step->factor, c.expected->factor, 1e-12);
        EXPECT_EQ(step->ends, c.expected->ends);
    }
}

}  // namespace
}  // namespace norvale
