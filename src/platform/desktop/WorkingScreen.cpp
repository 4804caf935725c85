/*
 * Each source falls through on null, and nothing is cached, so the answer holds for the moment of
 * the call.
 */
#include "platform/desktop/WorkingScreen.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace norvale::platform {

QScreen* workingScreen() {
    // Null when the pointer lies on no screen, as in a gap between monitors.
    if (QScreen* underPointer = QGuiApplication::screenAt(QCursor::pos())) return underPointer;
    if (QWindow* focused = QGuiApplication::focusWindow())
        if (QScreen* screen = focused->screen()) return screen;
    if (QScreen* primary = QGuiApplication::primaryScreen()) return primary;
    const QList<QScreen*> screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

}  // namespace norvale::platform
