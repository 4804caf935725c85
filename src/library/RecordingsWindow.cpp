/*
 * Turns Qt events of the window into calls of the hooks its owner sets, an empty hook being
 * skipped.
 */
#include "library/RecordingsWindow.h"

#include "platform/desktop/ModalDialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>

namespace norvale {

RecordingsWindow::RecordingsWindow(QWidget* parent) : QMainWindow(parent) {}

bool RecordingsWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && onActivate) onActivate();
    return QMainWindow::event(event);
}

void RecordingsWindow::keyPressEvent(QKeyEvent* event) {
    // Qt flags keypad keys with their own modifier, so it is masked out before the exact
    // comparison; Ctrl+Shift+F still differs and goes on to QMainWindow.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_F && modifiers == Qt::ControlModifier && !platform::hasWindowModalDialog(*this) && onFind) {
        onFind();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void RecordingsWindow::closeEvent(QCloseEvent* event) {
    // Hidden, not destroyed: the next show brings back the same window.
    QMainWindow::closeEvent(event);
    // An ignored close leaves the window up, so it isn't reported.
    if (event->isAccepted() && onClose) onClose();
}

void RecordingsWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // A geometry set while hidden, as when a kept frame is restored, is not reported back.
    if (onFrameChange && isVisible()) onFrameChange();
}

void RecordingsWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (onFrameChange && isVisible()) onFrameChange();
}

}  // namespace norvale
