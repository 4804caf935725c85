#pragma once
// Runs the GUI thread's event loop in tests until a condition holds.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <chrono>

namespace norvale::testing {

// Processes events until `done` holds and tells whether it does. The bound only ends a hung
// test (a loaded machine may take long), never a measure of speed. The short sleep leaves the
// core to the threads the condition waits on. The first time `done` holds is the answer: it is
// not asked again, so a condition that takes something (reaps a child, reads a message) may
// hold only once.
template <class Pred>
bool pumpUntil(Pred&& done, std::chrono::milliseconds bound = std::chrono::minutes(3)) {
    QDeadlineTimer deadline(bound);
    for (;;) {
        if (done()) return true;
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done()) return true;
        QThread::usleep(500);
    }
}

}  // namespace norvale::testing
