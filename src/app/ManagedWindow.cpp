/*
 * Brings a controller's window to the front, or does nothing without one.
 */
#include "app/ManagedWindow.h"

#include <QWidget>

namespace norvale {

void ManagedWindow::showWindow() {
    QWidget* w = window();
    if (!w) return;
    w->show();
    w->raise();
    w->activateWindow();
}

}  // namespace norvale
