#pragma once
// Test windows on the X server of the test environment: a solid-coloured window owned by an
// xmessage process, found, moved and inspected with xdotool, xprop and xwininfo.

#include "platform/core/Geometry.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <thread>
#include <unistd.h>

namespace norvale::testing {

// Runs a program and returns what it printed, trimmed.
inline QString runProgram(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10'000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class X11TestWindow {
public:
    // `color` is an X colour name or "#rrggbb"; the window is w×h at root position (x, y).
    X11TestWindow(const QString& title, const QString& color, int x, int y, int w, int h) {
        m_process.start("xmessage", {"-xrm", "*borderWidth: 0", "-bg", color, "-fg", color, "-title", title,
                                     "-geometry", QString("%1x%2+%3+%4").arg(w).arg(h).arg(x).arg(y), "-buttons", "",
                                     " "});
        m_process.waitForStarted();
        m_id = runProgram("xdotool", {"search", "--sync", "--name", "^" + title + "$"}).split('\n').first().toUInt();
        waitUntilPlaced();
    }
    ~X11TestWindow() { close(); }
    X11TestWindow(const X11TestWindow&) = delete;
    X11TestWindow& operator=(const X11TestWindow&) = delete;

    uint32_t id() const { return m_id; }
    // The client area in root pixels, as last placed.
    platform::Rect rect() const { return m_rect; }

    void close() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished();
    }
    // Returns once the window is seen at its new place: xdotool's own wait gives up after a
    // while on a loaded machine, and the window manager moves the window after the request.
    void move(int x, int y) {
        const platform::Rect before = m_rect;
        runProgram("xdotool", {"windowmove", "--sync", QString::number(m_id), QString::number(x), QString::number(y)});
        for (int i = 0; i < 50; ++i) {
            waitUntilPlaced();
            if (m_rect.minX() != before.minX() || m_rect.minY() != before.minY()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    void raise() { runProgram("xdotool", {"windowraise", QString::number(m_id)}); }
    // Marks the window as one of this process's own, as our panels are.
    void claimForThisProcess() {
        runProgram("xprop", {"-id", QString::number(m_id), "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                             QString::number(getpid())});
    }

private:
    void waitUntilPlaced() {
        // The window manager maps and places the window after xmessage creates it.
        QString info;
        for (int i = 0; i < 50; ++i) {
            info = runProgram("xwininfo", {"-id", QString::number(m_id)});
            if (info.contains("IsViewable")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        auto field = [&](const char* name) {
            QRegularExpression re(QString(name) + R"(:\s+(-?\d+))");
            return re.match(info).captured(1).toDouble();
        };
        m_rect = platform::Rect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                                field("Height"));
    }

    QProcess m_process;
    uint32_t m_id = 0;
    platform::Rect m_rect;
};

}  // namespace norvale::testing
