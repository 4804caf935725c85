#pragma once
// Drives the test's PulseAudio server with pactl, and waits for conditions on it. Every module a
// test loads is unloaded when its ScopedModule goes, so later tests find the server as it was.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <signal.h>
#include <cstdlib>
#include <functional>
#include <optional>

namespace norvale::test {

inline QString pactl(const QStringList& arguments, bool* ok = nullptr) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    const bool finished = process.waitForFinished(10'000);
    if (ok) *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

inline bool serverReachable() {
    bool ok = false;
    pactl({QStringLiteral("info")}, &ok);
    return ok;
}

// Polls `done` until it holds; bounded only against hangs (not a timing assertion).
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QThread::msleep(20);
    }
    return true;
}

class ScopedModule {
public:
    ScopedModule(const QString& name, const QStringList& arguments) {
        bool ok = false;
        const QString index = pactl(QStringList{QStringLiteral("load-module"), name} + arguments, &ok);
        if (ok) m_index = index;
    }
    ~ScopedModule() { unload(); }
    ScopedModule(const ScopedModule&) = delete;
    ScopedModule& operator=(const ScopedModule&) = delete;

    bool isLoaded() const { return m_index.has_value(); }
    void unload() {
        if (m_index) pactl({QStringLiteral("unload-module"), *m_index});
        m_index.reset();
    }

private:
    std::optional<QString> m_index;
};

// Takes away a module the server was started with (the first whose arguments contain `match`)
// for the test's lifetime, then loads it again with the same arguments and puts back the
// default source the server had.
class ScopedUnloadedModule {
public:
    explicit ScopedUnloadedModule(const QString& match) : m_defaultSource(pactl({QStringLiteral("get-default-source")})) {
        for (const QString& line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}).split('\n')) {
            const QStringList fields = line.split('\t');
            if (fields.size() < 3 || !fields[2].contains(match)) continue;
            bool ok = false;
            pactl({QStringLiteral("unload-module"), fields[0]}, &ok);
            if (ok) {
                m_name = fields[1];
                m_arguments = fields[2].split(' ', Qt::SkipEmptyParts);
            }
            break;
        }
    }
    ~ScopedUnloadedModule() {
        if (!m_name.isEmpty()) pactl(QStringList{QStringLiteral("load-module"), m_name} + m_arguments);
        if (!m_defaultSource.isEmpty()) pactl({QStringLiteral("set-default-source"), m_defaultSource});
    }
    ScopedUnloadedModule(const ScopedUnloadedModule&) = delete;
    ScopedUnloadedModule& operator=(const ScopedUnloadedModule&) = delete;

    bool isUnloaded() const { return !m_name.isEmpty(); }
    const QString& name() const { return m_name; }
    const QStringList& arguments() const { return m_arguments; }

private:
    QString m_defaultSource;
    QString m_name;
    QStringList m_arguments;
};

// Sets the default source for the test's lifetime, then puts the old one back.
class ScopedDefaultSource {
public:
    explicit ScopedDefaultSource(const QString& name) : m_previous(pactl({QStringLiteral("get-default-source")})) {
        pactl({QStringLiteral("set-default-source"), name});
    }
    ~ScopedDefaultSource() {
        if (!m_previous.isEmpty()) pactl({QStringLiteral("set-default-source"), m_previous});
    }
    ScopedDefaultSource(const ScopedDefaultSource&) = delete;
    ScopedDefaultSource& operator=(const ScopedDefaultSource&) = delete;

private:
    QString m_previous;
};

// Kills the test environment's server outright, as a crash would, and waits until its process
// is gone (until then a new server takes the pid file for a running one).
inline bool killServer() {
    const char* runtime = std::getenv("PULSE_RUNTIME_PATH");
    if (!runtime) return false;
    QFile file(QString::fromUtf8(runtime) + QStringLiteral("/pid"));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const pid_t server = static_cast<pid_t>(QString::fromUtf8(file.readAll()).trimmed().toInt());
    if (server <= 0 || ::kill(server, SIGKILL) != 0) return false;
    return waitFor([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(server)); });
}

// Starts the server again through the test environment's script (`envScript`), with the same
// sources, sinks and defaults; true once it answers.
inline bool startServerAgain(const QString& envScript) {
    QProcess process;
    process.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("source '%1' && norvale_start_test_pulse").arg(envScript)});
    return process.waitForFinished(30'000) && serverReachable();
}

}  // namespace norvale::test
