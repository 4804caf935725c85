#pragma once
// One animation of the camera bubble stepped by a frame ticker: progress from 0 to 1 over a
// duration, measured from the first frame's time to each frame's target time, then a
// completion. Starting again replaces the running one (its completion does not run). GUI thread.

#include "platform/desktop/FrameTicker.h"

#include <functional>
#include <memory>
#include <optional>

namespace norvale {

using FrameTickerFactory = std::function<std::unique_ptr<platform::FrameTicker>()>;

class BubbleAnimation {
public:
    explicit BubbleAnimation(std::unique_ptr<platform::FrameTicker> ticker);
    ~BubbleAnimation();
    BubbleAnimation(const BubbleAnimation&) = delete;
    BubbleAnimation& operator=(const BubbleAnimation&) = delete;

    // `step` sees the linear progress (0 < p ≤ 1; the last call has 1); `done` runs after it.
    void run(double durationSeconds, std::function<void(double)> step, std::function<void()> done = {});
    // Stops without a last step and without the completion.
    void stop();
    bool isRunning() const;

    // Ease-out curves used by the bubble's fades and moves.
    static double easeOutCubic(double p);
    static double easeOutQuad(double p);
    // The cubic Bézier timing curve with control points (0.5, 0) and (0.5, 1) at progress p.
    static double easeInOut(double p);

private:
    void frame(const platform::FrameTime& time);

    const std::unique_ptr<platform::FrameTicker> m_ticker;
    double m_durationNs = 0;
    std::optional<int64_t> m_startNs;
    std::function<void(double)> m_step;
    std::function<void()> m_done;
};

}  // namespace norvale
