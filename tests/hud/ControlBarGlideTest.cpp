// The bar's glide on a fake frame ticker: arrival without overshoot, velocity kept on
// retarget, clamped steps, and the ticker running only while the bar moves.

#include "hud/ControlBarGlide.h"
#include "platform/desktop/support/FakeFrameTicker.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace norvale;
using platform::Point;
using norvale::testing::FakeFrameTicker;

namespace {

constexpr int64_t kFrameNs = 16'666'667;

struct GlideFixture {
    FakeFrameTicker* ticker = new FakeFrameTicker(kFrameNs);
    ControlBarGlide glide{std::unique_ptr<platform::FrameTicker>(ticker)};
    std::vector<Point> steps;
    int64_t nowNs = 0;
    GlideFixture() {
        glide.onStep = [this](Point p) { steps.push_back(p); };
    }
    // One frame per refresh until the glide stops; at most `limit` frames.
    int runFrames(int limit) {
        int frames = 0;
        while (ticker->isRunning() && frames < limit) {
            ticker->tick(nowNs);
            nowNs += kFrameNs;
            ++frames;
        }
        return frames;
    }
};

}  // namespace

TEST(ControlBarGlideTest, ArrivesWithoutOvershootInAboutTheSettleTime) {
    struct Case {
        const char* name;
        Point from, to;
    };
    const Case cases[] = {{"right and up", {0, 0}, {300, 120}}, {"left and down", {900, 500}, {100, 40}}, {"one point", {10, 10}, {11, 10}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlideFixture f;
        f.glide.start(c.from, c.to);
        ASSERT_TRUE(f.ticker->isRunning());
        const int frames = f.runFrames(600);
        EXPECT_FALSE(f.ticker->isRunning());
        EXPECT_FALSE(f.glide.isRunning());
        EXPECT_LE(frames, 60) << "settles within a second at 60 Hz";
        ASSERT_FALSE(f.steps.empty());
        EXPECT_EQ(f.steps.back(), c.to);
        // Every step stays between the start and the target on both axes, never past the target.
        for (const Point& p : f.steps) {
            EXPECT_LE(std::min(c.from.x, c.to.x), p.x);
            EXPECT_GE(std::max(c.from.x, c.to.x), p.x);
            EXPECT_LE(std::min(c.from.y, c.to.y), p.y);
            EXPECT_GE(std::max(c.from.y, c.to.y), p.y);
        }
        // Most of the way there by the settle time.
        const size_t settleFrame = static_cast<size_t>(kGlideSettleSeconds * 60);
        if (f.steps.size() > settleFrame) {
            const Point& p = f.steps[settleFrame];
            EXPECT_LT(std::hypot(p.x - c.to.x, p.y - c.to.y), 0.03 * std::hypot(c.from.x - c.to.x, c.from.y - c.to.y) + 0.25);
        }
    }
}

TEST(ControlBarGlideTest, RetargetKeepsPositionAndVelocity) {
    GlideFixture f;
    f.glide.start({0, 0}, {400, 0});
    f.runFrames(6);
    const GlideMotion before = *f.glide.motion();
    ASSERT_GT(before.velocity.x, 100);

    f.glide.start({0, 0}, {0, 300});   // the current point given is ignored while running
    const GlideMotion after = *f.glide.motion();
    EXPECT_EQ(after.position, before.position);
    EXPECT_EQ(after.velocity, before.velocity);
    EXPECT_EQ(after.target, (Point{0, 300}));
    EXPECT_EQ(f.ticker->startCount(), 1);

    // The next step still carries the bar on to the right before it turns.
    f.ticker->tick(f.nowNs);
    f.nowNs += kFrameNs;
    EXPECT_GT(f.glide.motion()->position.x, before.position.x);
    f.runFrames(600);
    EXPECT_EQ(f.steps.back(), (Point{0, 300}));
}

TEST(ControlBarGlideTest, StartAtTheTargetStartsNothingAndStopIsHarmless) {
    GlideFixture f;
    f.glide.start({5, 5}, {5, 5});
    EXPECT_FALSE(f.glide.isRunning());
    EXPECT_EQ(f.ticker->startCount(), 0);
    f.glide.stop();
    f.glide.start({0, 0}, {100, 0});
    f.glide.stop();
    EXPECT_FALSE(f.ticker->isRunning());
    EXPECT_FALSE(f.ticker->tick(0));
    EXPECT_TRUE(f.steps.empty());
}

TEST(ControlBarGlideTest, AStalledFrameAdvancesTheSpringByTheLongestStepOnly) {
    // Frames: first (timestamp 0, target 1/60), then one whose target lies 0.2 s later.
    GlideFixture stalled;
    stalled.glide.start({0, 0}, {500, 0});
    stalled.ticker->tick(0, kFrameNs);
    stalled.ticker->tick(kFrameNs, kFrameNs + platform::secondsToNs(0.2));

    double x = 0, v = 0;
    advanceCriticalSpring(x, v, 500, platform::nsToSeconds(kFrameNs));
    advanceCriticalSpring(x, v, 500, kGlideMaxStepSeconds);
    EXPECT_DOUBLE_EQ(stalled.glide.motion()->position.x, x);
    EXPECT_DOUBLE_EQ(stalled.glide.motion()->velocity.x, v);
}

TEST(ControlBarGlideTest, SpringStepsComposeExactly) {
    // The closed form makes one step of 2dt equal two steps of dt: no step size is unstable.
    double x1 = 0, v1 = 40, x2 = 0, v2 = 40;
    advanceCriticalSpring(x1, v1, 100, 0.05);
    advanceCriticalSpring(x2, v2, 100, 0.025);
    advanceCriticalSpring(x2, v2, 100, 0.025);
    EXPECT_NEAR(x1, x2, 1e-9);
    EXPECT_NEAR(v1, v2, 1e-9);
}
