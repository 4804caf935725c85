/*
 * Moves an anchor to its target one frame at a time and reports each position through onStep.
 * start() creates the motion and runs the ticker, tick() advances x and y independently, and
 * arrival or stop() clears the motion together with the last timestamp.
 */
#include "hud/ControlBarGlide.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norvale {

namespace {

// The spring's natural frequency: critically damped, it closes in on its target within about
// one period of 2π/ω.
constexpr double kOmega = 2 * std::numbers::pi / kGlideSettleSeconds;
constexpr double kArrivalDistance = 0.25;   // points
constexpr double kArrivalSpeed = 2;          // points per second

// Both limits must hold: a retargeted glide can cross its new target at speed, and distance alone
// would end it there.
bool hasArrived(const GlideMotion& m) {
    return std::hypot(m.position.x - m.target.x, m.position.y - m.target.y) < kArrivalDistance &&
           std::hypot(m.velocity.x, m.velocity.y) < kArrivalSpeed;
}

}  // namespace

void advanceCriticalSpring(double& value, double& velocity, double target, double dt) {
    // x(t) = target + (d0 + (v0 + ω d0) t) e^(−ωt), with d0 the start's offset from the target.
    const double d0 = value - target;
    const double b = velocity + kOmega * d0;
    const double decay = std::exp(-kOmega * dt);
    // From rest, 100 points away with dt = 1/60 s: ω is about 17.95, the decay 0.741, and the
    // remaining offset about 96.3 points.
    value = target + (d0 + b * dt) * decay;
    velocity = (velocity - kOmega * b * dt) * decay;
}

ControlBarGlide::ControlBarGlide(std::unique_ptr<platform::FrameTicker> ticker) : m_ticker(std::move(ticker)) {}

ControlBarGlide::~ControlBarGlide() { stop(); }

void ControlBarGlide::start(platform::Point current, platform::Point target) {
    if (m_motion) {
        m_motion->target = target;
        return;
    }
    if (current == target) return;
    m_motion = GlideMotion{current, {0, 0}, target};
    m_ticker->start([this](const platform::FrameTime& frame) { tick(frame); });
}

void ControlBarGlide::stop() {
    m_ticker->stop();
    m_motion.reset();
    m_lastTimestampNs.reset();
}

void ControlBarGlide::tick(const platform::FrameTime& frame) {
    if (!m_motion) return;
    // The first frame has no predecessor, so it measures from its own timestamp to its target
    // time; later ones measure from target time to target time.
    const int64_t previous = m_lastTimestampNs.value_or(frame.timestampNs);
    m_lastTimestampNs = frame.targetTimestampNs;
    const double dt = std::clamp(platform::nsToSeconds(frame.targetTimestampNs - previous), 0.0, kGlideMaxStepSeconds);

    GlideMotion& m = *m_motion;
    advanceCriticalSpring(m.position.x, m.velocity.x, m.target.x, dt);
    advanceCriticalSpring(m.position.y, m.velocity.y, m.target.y, dt);
    if (hasArrived(m)) {
        m.position = m.target;
        m.velocity = {0, 0};
    }
    // Copied because stop() destroys the motion m refers to. Stopping before onStep lets the
    // callback see the glide as finished.
    const platform::Point position = m.position;
    if (hasArrived(m)) stop();
    if (onStep) onStep(position);
}

}  // namespace norvale
