/*
 * Turns the window's close, move and activation events into the optional callbacks its owner sets.
 */
#include "settings/SettingsWindow.h"

#include <QCloseEvent>

namespace norvale {

SettingsWindow::SettingsWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("settingsWindow"));
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // The window stays for the life of the process; closing only hides it.
    event->accept();
    if (onClose) onClose();
}

void SettingsWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Moves while hidden are not reported, so placing the window before it is shown does not count
    // as a move.
    if (isVisible() && onMove) onMove();
}

bool SettingsWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate && onActivate) onActivate();
    return handled;
}

}  // namespace norvale
