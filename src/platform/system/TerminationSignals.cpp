/*
 * Carries a signal out of its handler through a non-blocking pipe, because a handler may interrupt
 * any code and may call only async-signal-safe functions such as write. The pipe and its notifier
 * exist before the handlers are installed, and the old handlers are back before the pipe is
 * closed.
 */
#include "platform/system/TerminationSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace norvale::platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
// -1 while no object exists; onSignal then writes nothing.
std::atomic<int> g_writeEnd{-1};
struct sigaction g_previous[std::size(kSignals)];

void onSignal(int number) {
    // write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe already holds a request: dropping this one loses nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    Q_ASSERT_X(g_writeEnd.load() < 0, Q_FUNC_INFO, "one TerminationSignals per process");
    // Non-blocking at both ends: a full pipe must not stall the handler, and an empty one must end
    // the loop in readPipe().
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qFatal("cannot make the signal pipe");
    }
    g_writeEnd = m_pipe[1];
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction action{};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

TerminationSignals::~TerminationSignals() {
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_writeEnd = -1;
    // Deleted here because QObject would delete it only after this body, when its descriptor is
    // already closed.
    delete m_notifier;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void TerminationSignals::readPipe() {
    unsigned char bytes[16];
    ssize_t n;
    // Reads until the pipe is empty; SIGTERM and SIGINT waiting together arrive as bytes 15 and 2
    // and give two emits.
    while ((n = ::read(m_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) emit terminationRequested(bytes[i]);
    }
}

}  // namespace norvale::platform
