#pragma once
// Turns SIGTERM and SIGINT into a Qt signal on the GUI thread, so that a request to end the
// process takes the application's ordinary quit path (a take is finalised first) instead of
// ending it on the spot. The handlers only write the signal's number into a pipe; a socket
// notifier reads it on the GUI thread. One per process; restores the previous handlers when
// destroyed.

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace norvale::platform {

class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    // Installs the handlers. Only one object may exist at a time.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    // SIGTERM or SIGINT arrived; once per delivery.
    void terminationRequested(int signalNumber);

private:
    void readPipe();

    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;   // owned through QObject parenthood
};

}  // namespace norvale::platform
