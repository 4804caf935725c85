#pragma once
// Runs the GUI thread's event loop in tests until a condition holds.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <chrono>

namespace norvale::testing {

// Processes events until `done` holds and tells whether it does. The bound only ends a hung
// test (a loaded machine may take long), never a measure of speed. The short sleep leaves the
// core to the threads the condition waits on.
template <class Pred>
bool pumpUntil(Pred&& done, std::chrono::milliseconds bound = std::chrono::minutes(3)) {
    QDeadlineTimer deadline(bound);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!done()) QThread::usleep(500);
    }
    return true;
}

}  // namespace norvale::testing
