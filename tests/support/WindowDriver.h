#pragma once
// Driving a real window of the test on the test display as a user does: the pointer and keys
// through xdotool (each call bounded, so a stuck X server fails the test instead of hanging it),
// where the window manager placed a window through xwininfo, and what the screen shows.

#include "support/EventLoop.h"
#include "support/X11TestWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <optional>

namespace norvale::testing {

// Runs a program to its end while the event loop keeps running, so the GUI keeps answering the
// X server meanwhile; true when it exited 0.
inline bool runPumping(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted()) return false;
    pumpUntil([&] { return process.state() == QProcess::NotRunning; });
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

inline bool xdotool(const QStringList& args) { return runPumping(QStringLiteral("timeout"), QStringList{"20", "xdotool"} + args); }

// Where the pointer is, in root pixels.
inline QPoint pointerPosition() {
    // "x:12 y:34 screen:0 window:56"
    const QStringList fields = runProgram(QStringLiteral("xdotool"), {"getmouselocation"}).split(' ');
    return fields.size() >= 2 ? QPoint(fields[0].mid(2).toInt(), fields[1].mid(2).toInt()) : QPoint(-1, -1);
}

// Moves the pointer to a point and waits until the server has it there. "--sync" waits for a
// motion, and there is none when the pointer is there already: it comes from nearby first.
inline void pointAt(const QPoint& global) {
    xdotool({"mousemove", QString::number(global.x() + 3), QString::number(global.y() + 3)});
    xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

inline void clickAt(const QPoint& global, int button = 1) {
    pointAt(global);
    xdotool({"click", QString::number(button)});
}

// Key names as xdotool takes them ("Return", "ctrl+a").
inline void pressKeys(const QString& keys) { xdotool({"key", keys}); }
inline void typeText(const QString& text) { xdotool({"type", "--delay", "30", text}); }

struct WindowFrame {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

// The window's client area on the X server.
inline WindowFrame frameOf(QWidget* window) {
    const QString info = runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window->winId())});
    auto field = [&](const char* name) {
        const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(R"(:\s+(-?\d+))"));
        return re.match(info).captured(1).toInt();
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"),
            info.contains(QStringLiteral("IsViewable"))};
}

// Clicks are aimed where Qt believes a window is: waits until the window is mapped, Qt knows
// where the window manager placed it, and it stays there for a few looks (a window manager may
// place a new window more than once).
inline bool waitUntilPlaced(QWidget* window) {
    std::optional<WindowFrame> last;
    int steady = 0;
    return pumpUntil([&] {
        const WindowFrame frame = frameOf(window);
        const bool placed = frame.viewable && window->geometry() == QRect(frame.x, frame.y, frame.width, frame.height);
        steady = placed && last == frame ? steady + 1 : 0;
        last = frame;
        if (steady < 3) QThread::msleep(30);
        return steady >= 3;
    });
}

// Moves the keyboard focus to the window through the window manager.
inline void activate(QWidget* window) {
    xdotool({"windowactivate", "--sync", QString::number(window->winId())});
    pumpUntil([&] { return window->isActiveWindow(); }, std::chrono::seconds(30));
}

// What the screen shows in a rectangle of root pixels, once pending paints have reached the
// server.
inline QImage grabScreenRect(const QRect& global) {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The widget's rectangle (widget coordinates) in root pixels.
inline QRect globalRect(const QWidget* widget, const QRect& rect) { return QRect(widget->mapToGlobal(rect.topLeft()), rect.size()); }

}  // namespace norvale::testing
