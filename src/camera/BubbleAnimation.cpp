/*
 * Runs one animation at a time from a frame ticker. `run` stores the callbacks and starts the
 * ticker, and `frame` turns each tick into progress until the end is reached. Callbacks are called
 * from local copies, because they may start another animation and so replace the stored ones. The
 * easing functions keep no state and only reshape a progress value.
 */
#include "camera/BubbleAnimation.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace norvale {

BubbleAnimation::BubbleAnimation(std::unique_ptr<platform::FrameTicker> ticker) : m_ticker(std::move(ticker)) {}

BubbleAnimation::~BubbleAnimation() {
    if (m_ticker) m_ticker->stop();
}

void BubbleAnimation::run(double durationSeconds, std::function<void(double)> step, std::function<void()> done) {
    // A negative duration counts as zero, which finishes on the first frame.
    m_durationNs = std::max(0.0, durationSeconds) * 1e9;
    m_startNs.reset();
    m_step = std::move(step);
    m_done = std::move(done);
    m_ticker->start([this](const platform::FrameTime& t) { frame(t); });
}

void BubbleAnimation::stop() {
    m_ticker->stop();
    m_step = nullptr;
    m_done = nullptr;
}

bool BubbleAnimation::isRunning() const { return m_ticker->isRunning(); }

void BubbleAnimation::frame(const platform::FrameTime& time) {
    if (!m_startNs) m_startNs = time.timestampNs;
    // For 0.2 s, a first frame stamped 100 ms with target 116 ms already gives 16 / 200 = 0.08.
    const double p = m_durationNs <= 0 ? 1.0 : std::min(1.0, double(time.targetTimestampNs - *m_startNs) / m_durationNs);
    if (p >= 1) {
        // Stopped before the callbacks run, so that an animation started by `done` keeps its
        // ticker.
        m_ticker->stop();
        auto step = std::exchange(m_step, nullptr);
        auto done = std::exchange(m_done, nullptr);
        if (step) step(1);
        if (done) done();
        return;
    }
    if (m_step) {
        auto step = m_step;   // the step may start another animation
        step(std::max(0.0, p));
    }
}

double BubbleAnimation::easeOutCubic(double p) { return 1 - std::pow(1 - p, 3); }

double BubbleAnimation::easeOutQuad(double p) { return 1 - (1 - p) * (1 - p); }

double BubbleAnimation::easeInOut(double p) {
    // With control points (0.5, 0) and (0.5, 1): x(t) = 1.5t(1−t) + t³ and y(t) = 3t²(1−t) + t³.
    // x is monotonic, so x(t) = p is solved by bisection.
    double lo = 0, hi = 1;
    // Forty halvings narrow t to about 1e-12.
    for (int i = 0; i < 40; ++i) {
        const double t = (lo + hi) / 2;
        const double x = 1.5 * t * (1 - t) + t * t * t;
        (x < p ? lo : hi) = t;
    }
    const double t = (lo + hi) / 2;
    return 3 * t * t * (1 - t) + t * t * t;
}

}  // namespace norvale
