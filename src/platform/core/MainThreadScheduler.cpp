/*
 * Hands work to the GUI thread's event loop and runs delays there with Qt timers. Timers are
 * created inside a posted task, so callers may be on other threads and the delay starts when that
 * task runs. Cancelling sets a shared flag that is read when the timer fires.
 */
#include "platform/core/MainThreadScheduler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace norvale::platform {

MainThreadScheduler& MainThreadScheduler::shared() {
    static MainThreadScheduler scheduler;
    return scheduler;
}

void postToMainThread(std::function<void()> task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

namespace {
// Rounds up, so 1 ns becomes 1 ms rather than 0; negative delays become 0.
int toMs(int64_t ns) { return static_cast<int>(std::clamp<int64_t>((ns + 999'999) / 1'000'000, 0, INT32_MAX)); }
}  // namespace

TimerHandle MainThreadScheduler::after(int64_t delayNs, std::function<void()> task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    postToMainThread([cancelled, delayNs, task = std::move(task)]() mutable {
        QTimer::singleShot(toMs(delayNs), QCoreApplication::instance(), [cancelled, task = std::move(task)] {
            if (!cancelled->load()) task();
        });
    });
    return TimerHandle(cancelled);
}

TimerHandle MainThreadScheduler::every(int64_t intervalNs, std::function<void()> task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    postToMainThread([cancelled, intervalNs, task = std::move(task)]() mutable {
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setInterval(toMs(intervalNs));
        QObject::connect(timer, &QTimer::timeout, timer, [timer, cancelled, task = std::move(task)] {
            // Cancelled timers go at their next tick. deleteLater is needed because this lambda
            // belongs to the timer being destroyed.
            if (cancelled->load()) { timer->stop(); timer->deleteLater(); return; }
            task();
        });
        timer->start();
    });
    return TimerHandle(cancelled);
}

}  // namespace norvale::platform
