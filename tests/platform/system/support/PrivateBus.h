#pragma once
// A D-Bus daemon of the test's own, stopped with the test: stands in for the session bus or the
// system bus, so stand-in services never meet a real desktop's.

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/types.h>

namespace norvale::testing {

class PrivateBus {
public:
    PrivateBus() {
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!out) return;
        char line[512];
        if (std::fgets(line, sizeof line, out)) m_address = QString::fromUtf8(line).trimmed();
        if (std::fgets(line, sizeof line, out)) m_pid = static_cast<pid_t>(std::atol(line));
        ::pclose(out);
    }
    ~PrivateBus() {
        if (m_pid > 0) ::kill(m_pid, SIGTERM);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty() && m_pid > 0; }
    const QString& address() const { return m_address; }

private:
    QString m_address;
    pid_t m_pid = -1;
};

// The session bus of this test program, its own and made once: set as the program's session bus
// before the application starts, which may connect to one at once (assistive technologies do),
// so stand-in services on it never meet a real desktop's. Its daemon ends with the program.
inline PrivateBus& processSessionBus() {
    static PrivateBus bus;
    static const bool exported = [] {
        if (bus.isRunning()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8().constData(), 1);
        return true;
    }();
    (void)exported;
    return bus;
}

}  // namespace norvale::testing
