// What a wheel or pinch over the timeline asks for: Ctrl-wheel and pinch zoom (taken even with
// no one to zoom), a plain wheel pans along its dominant axis, precise deltas in points and
// wheel lines in steps of 10 points, natural scrolling reversing the zoom, zero deltas and
// declined pans passing on.

#include "editor/TimelineZoomFilter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norvale {
namespace {

using Type = TimelineScrollInput::Type;
using Kind = TimelineScrollAction::Kind;

TimelineScrollInput wheel(bool command, QPoint angle, QPointF pixel = {}, bool inverted = false) {
    TimelineScrollInput input;
    input.type = Type::wheel;
    input.command = command;
    input.angleDelta = angle;
    input.pixelDelta = pixel;
    input.inverted = inverted;
    return input;
}

TimelineScrollInput pinch(double magnification) {
    TimelineScrollInput input;
    input.type = Type::pinch;
    input.magnification = magnification;
    return input;
}

TEST(TimelineZoomFilterTest, FactorsAndPans) {
    struct Case {
        const char* name;
        TimelineScrollInput input;
        bool hasZoom, hasPan;
        Kind kind;
        double amount;
    };
    const Case cases[] = {
        {"a wheel notch up with Ctrl zooms in by 1.2", wheel(true, {0, 120}), true, true, Kind::zoom, 1.2},
        {"two notches down zoom out", wheel(true, {0, -240}), true, true, Kind::zoom, 1 / 1.44},
        {"precise 100 zooms by e", wheel(true, {0, 0}, {0, 100}), true, true, Kind::zoom, M_E},
        {"natural scrolling reverses it", wheel(true, {0, 0}, {0, 100}, true), true, true, Kind::zoom, 1 / M_E},
        {"Ctrl-wheel with no one to zoom is still taken", wheel(true, {0, 120}), false, true, Kind::consume, 0},
        {"a plain notch down pans 10 points", wheel(false, {0, -120}), true, true, Kind::pan, -10},
        {"precise deltas pan in points", wheel(false, {0, 0}, {3, 40}), true, true, Kind::pan, 40},
        {"the dominant axis wins", wheel(false, {0, 0}, {-50, 20}), true, true, Kind::pan, -50},
        {"horizontal lines", wheel(false, {240, 120}), true, true, Kind::pan, 20},
        {"a zero delta passes", wheel(false, {0, 0}), true, true, Kind::pass, 0},
        {"no pan callback passes", wheel(false, {0, 120}), true, false, Kind::pass, 0},
        {"a pinch opening by half", pinch(0.5), true, true, Kind::zoom, 1.5},
        {"a pinch closing all the way stops at 0.01", pinch(-0.99), true, true, Kind::zoom, 0.01},
        {"beyond it too", pinch(-3), true, true, Kind::zoom, 0.01},
        {"a pinch with no one to zoom is taken", pinch(0.2), false, true, Kind::consume, 0},
        {"other events pass", TimelineScrollInput{}, true, true, Kind::pass, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TimelineScrollAction action = TimelineZoomFilter::interpret(c.input, c.hasZoom, c.hasPan);
        EXPECT_EQ(action.kind, c.kind);
        EXPECT_NEAR(action.amount, c.amount, 1e-9);
    }
}

}  // namespace
}  // namespace norvale
