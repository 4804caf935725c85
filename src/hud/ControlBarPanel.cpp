/*
 * Turns pointer and key events on the bar's floating panel into its callbacks. The panel filters
 * events for itself and the widgets inside it, so a left press is reported before its target
 * handles it and then still goes on to that target. A left press that ends at the panel itself
 * starts a drag, whose stored offset lives until the left button is released.
 */
#include "hud/ControlBarPanel.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <utility>

namespace norvale {

ControlBarPanel::ControlBarPanel() : FloatingPanel(platform::WindowLevel::abovePickerOverlay) {
    resize(kInitialWidth, kInitialHeight);
    setAccessibleName(QStringLiteral("Recording controls"));
    watch(this);
}

// Installing the same filter again just moves it to the front, so watching a widget twice does not
// filter its events twice.
void ControlBarPanel::watch(QObject* object) {
    // Children added later (the bar's face changes with the phase) are watched as they come.
    object->installEventFilter(this);
    for (QObject* child : object->children())
        if (child->isWidgetType()) watch(child);
}

bool ControlBarPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildAdded) {
        // ChildAdded can arrive while the child is still being constructed, so nothing beyond
        // isWidgetType() is asked of it.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) watch(child);
    } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && onPress) onPress();
    }
    return FloatingPanel::eventFilter(watched, event);
}

void ControlBarPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (onCancel) onCancel();
        event->accept();   // no beep, nothing further
        return;
    }
    FloatingPanel::keyPressEvent(event);
}

void ControlBarPanel::mousePressEvent(QMouseEvent* event) {
    // Reaches the panel itself only on its background: controls take their own presses.
    if (event->button() == Qt::LeftButton) {
        // Pressed at (510, 305) with the panel at (500, 300), the offset is (10, 5); a pointer at
        // (530, 310) then puts the panel at (520, 305).
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        m_moved = false;
    }
    event->accept();
}

void ControlBarPanel::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragOffset || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint topLeft = event->globalPosition().toPoint() - *m_dragOffset;
    // A click without movement must leave m_moved false, or its release would count as a drag.
    if (topLeft == pos()) return;
    move(topLeft);
    m_moved = true;
}

void ControlBarPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_dragOffset) return;
    m_dragOffset.reset();
    if (std::exchange(m_moved, false) && onUserMove) onUserMove(pos());
}

}  // namespace norvale
