#pragma once
// Moves the control bar's anchor to a new place along a critically damped spring, one step per
// display refresh. Retargeting a running glide keeps its position and velocity, so the bar
// curves smoothly towards the new place. GUI thread; the ticker runs only while a glide does.

#include "platform/core/Geometry.h"
#include "platform/core/HostClock.h"
#include "platform/desktop/FrameTicker.h"

#include <functional>
#include <memory>
#include <optional>

namespace norvale {

struct GlideMotion {
    platform::Point position;
    platform::Point velocity;   // points per second
    platform::Point target;
    friend bool operator==(const GlideMotion&, const GlideMotion&) = default;
};

// The spring every glide uses: settles in about this long without overshoot.
inline constexpr double kGlideSettleSeconds = 0.35;
// The longest step one frame may take, so a stalled frame never makes a jump.
inline constexpr double kGlideMaxStepSeconds = 0.05;

// Advances one axis of a critically damped spring by `dt` seconds, exactly (closed form), so
// any step is stable: `value` and `velocity` are updated in place.
void advanceCriticalSpring(double& value, double& velocity, double target, double dt);

class ControlBarGlide {
public:
    // `ticker` drives the steps (the bar window's screen in the app, a fake in tests).
    explicit ControlBarGlide(std::unique_ptr<platform::FrameTicker> ticker);
    ~ControlBarGlide();
    ControlBarGlide(const ControlBarGlide&) = delete;
    ControlBarGlide& operator=(const ControlBarGlide&) = delete;

    // Told the position at every step; the last step reports the target itself.
    std::function<void(platform::Point)> onStep;

    // Glides from `current` to `target`; a running glide only takes the new target.
    void start(platform::Point current, platform::Point target);
    void stop();

    bool isRunning() const { return m_motion.has_value(); }
    const std::optional<GlideMotion>& motion() const { return m_motion; }

private:
    void tick(const platform::FrameTime& frame);

    const std::unique_ptr<platform::FrameTicker> m_ticker;
    std::optional<GlideMotion> m_motion;
    std::optional<int64_t> m_lastTimestampNs;
};

}  // namespace norvale
