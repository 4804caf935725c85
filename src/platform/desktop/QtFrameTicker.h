#pragma once
// The frame ticker of the desktop: a precise Qt timer at the refresh rate of a window's
// screen (the primary screen's without a window, 60 Hz when the screen reports none), capped
// at `maxRateHz` when one is given. Frames are stamped with a monotonic elapsed timer. GUI
// thread only; the timer exists only while the ticker runs.

#include "platform/desktop/FrameTicker.h"

#include <QPointer>

#include <memory>

class QTimer;
class QWidget;

namespace norvale::platform {

class QtFrameTicker final : public FrameTicker {
public:
    // `window` (not owned; may go away) names the screen whose rate drives the ticks.
    explicit QtFrameTicker(const QWidget* window = nullptr, double maxRateHz = 0);
    ~QtFrameTicker() override;
    QtFrameTicker(const QtFrameTicker&) = delete;
    QtFrameTicker& operator=(const QtFrameTicker&) = delete;

    void start(Callback onFrame) override;
    void stop() override;
    bool isRunning() const override;

    // The interval between frames the ticker uses now, from the screen's rate and the cap.
    int64_t frameIntervalNs() const;

private:
    void fire();

    QPointer<const QWidget> m_window;
    const double m_maxRateHz;
    Callback m_onFrame;
    std::unique_ptr<QTimer> m_timer;
    int64_t m_intervalNs = 0;
};

}  // namespace norvale::platform
