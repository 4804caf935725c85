#pragma once
// Drives the test's PulseAudio server with pactl, and waits for conditions on it. Every module a
// test loads is unloaded when its ScopedModule goes, so later tests find the server as it was.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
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

}  // namespace norvale::test
