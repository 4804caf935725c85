#include "platform/desktop/QtFrameTicker.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace norvale::platform {

namespace {

constexpr double kFallbackRateHz = 60;

// One elapsed timer for every ticker of the process, so their stamps share an origin.
int64_t frameClockNs() {
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.nsecsElapsed();
}

void assertGuiThread() {
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
               Q_FUNC_INFO, "frame tickers run on the GUI thread");
}

}  // namespace

QtFrameTicker::QtFrameTicker(const QWidget* window, double maxRateHz) : m_window(window), m_maxRateHz(maxRateHz) {}

QtFrameTicker::~QtFrameTicker() = default;

int64_t QtFrameTicker::frameIntervalNs() const {
    QScreen* screen = m_window ? m_window->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    double rate = screen ? screen->refreshRate() : 0;
    if (!std::isfinite(rate) || rate <= 1) rate = kFallbackRateHz;
    if (m_maxRateHz > 0) rate = std::min(rate, m_maxRateHz);
    return static_cast<int64_t>(std::llround(1e9 / rate));
}

void QtFrameTicker::start(Callback onFrame) {
    assertGuiThread();
    m_onFrame = std::move(onFrame);
    if (m_timer) return;
    m_intervalNs = frameIntervalNs();
    m_timer = std::make_unique<QTimer>();
    m_timer->setTimerType(Qt::PreciseTimer);
    // QTimer counts whole milliseconds; round down so a 60 Hz screen is never under-served.
    m_timer->setInterval(std::max<int>(1, static_cast<int>(m_intervalNs / 1'000'000)));
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { fire(); });
    m_timer->start();
}

void QtFrameTicker::stop() {
    assertGuiThread();
    m_onFrame = nullptr;
    if (!m_timer) return;
    m_timer->stop();
    // The callback may stop the ticker from inside the timer's own signal: let Qt delete it.
    m_timer.release()->deleteLater();
}

bool QtFrameTicker::isRunning() const { return m_timer != nullptr; }

void QtFrameTicker::fire() {
    if (!m_onFrame) return;
    const int64_t now = frameClockNs();
    // Copied: the callback may replace or clear it.
    Callback onFrame = m_onFrame;
    onFrame(FrameTime{now, now + m_intervalNs});
}

}  // namespace norvale::platform
