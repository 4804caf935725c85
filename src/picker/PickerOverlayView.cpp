/*
 * Translates Qt input on one overlay into delegate calls. Key presses pass through the stateless
 * command() mapping and then to perform(), while pointer positions are converted to model
 * coordinates and handed over directly. The cursor is worked out after the delegate has seen a
 * pointer event, so it reflects whatever that event changed. Once detach() has cleared the
 * delegate, events still arrive, so the handlers test the pointer before using it.
 */
#include "picker/PickerOverlayView.h"

#include "picker/PickerModel.h"
#include "picker/PickerOverlayCanvas.h"
#include "picker/PickerOverlayViewDelegate.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/AccessibleTexts.h"
#include "platform/desktop/QtRootSpace.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>

#include <string>

namespace norvale {

using platform::Point;

namespace {

// Modifiers that make a key something else than a plain key (the keypad flag does not).
constexpr Qt::KeyboardModifiers kCommandModifiers = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                                    Qt::MetaModifier;

}  // namespace

PickerOverlayView::PickerOverlayView(PickerOverlayViewDelegate& delegate, platform::Scheduler& scheduler,
                                     platform::AccessibilityPrefs& prefs, QWidget* parent)
    : QWidget(parent), m_delegate(&delegate), m_canvas(new PickerOverlayCanvas(scheduler, prefs, this)) {
    // Without tracking, Qt sends move events only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Keeps the canvas at the bottom of the stacking order, so hosted controls are painted over it
    // and childAt() finds them first.
    m_canvas->lower();
    platform::markAccessible(this, QAccessible::Grouping);
}

std::optional<PickerCommand> PickerOverlayView::command(int key, Qt::KeyboardModifiers modifiers) {
    // Masking drops the keypad flag, so Enter on the keypad counts as an unmodified key.
    const Qt::KeyboardModifiers held = modifiers & kCommandModifiers;
    if (held == Qt::ControlModifier) {
        if (key == Qt::Key_F) return PickerCommand::showWindowList();
        if (key == Qt::Key_W) return PickerCommand::cancel();
        if (key >= Qt::Key_0 && key <= Qt::Key_9) {
            // Turns the key code into its digit text, for example Key_0 + 3 becomes "3". A digit
            // without a mode falls through to no command.
            const std::string digit(1, static_cast<char>('0' + (key - Qt::Key_0)));
            if (auto mode = PickerModel::modeForShortcutKey(digit)) return PickerCommand::mode(*mode);
        }
        return std::nullopt;
    }
    // Shift passes this test only for the arrows, where it makes the step 10 instead of 1; the
    // second test below turns Shift+Return and Shift+Escape away.
    if (held != Qt::NoModifier && held != Qt::ShiftModifier) return std::nullopt;
    const int step = held == Qt::ShiftModifier ? 10 : 1;
    switch (key) {
    case Qt::Key_Left: return PickerCommand::move(-1, 0, step);
    case Qt::Key_Right: return PickerCommand::move(1, 0, step);
    // Up is +1 because model coordinates grow upwards, unlike Qt's.
    case Qt::Key_Up: return PickerCommand::move(0, 1, step);
    case Qt::Key_Down: return PickerCommand::move(0, -1, step);
    default: break;
    }
    if (held != Qt::NoModifier) return std::nullopt;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return PickerCommand::confirm();
    case Qt::Key_Escape: return PickerCommand::cancel();
    default: return std::nullopt;
    }
}

void PickerOverlayView::keyPressEvent(QKeyEvent* event) {
    NORVALE_ASSERT_MAIN_THREAD();
    // A recognised key is consumed even after detach(); other keys go to the base class, which
    // lets them travel on to the parent.
    if (auto c = command(event->key(), event->modifiers())) {
        if (m_delegate) m_delegate->perform(*c);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PickerOverlayView::event(QEvent* event) {
    // Ctrl+W and friends are ours even when a hosted control has the focus; Tab moves through
    // the hosted controls as usual.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the combination as an ordinary key press instead
        // of triggering a shortcut. Only plain Ctrl combinations that command() knows are claimed,
        // so arrows and Return stay with a focused control.
        if ((key->modifiers() & kCommandModifiers) == Qt::ControlModifier && command(key->key(), key->modifiers())) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void PickerOverlayView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_canvas->setGeometry(rect());
}

void PickerOverlayView::mouseMoveEvent(QMouseEvent* event) {
    NORVALE_ASSERT_MAIN_THREAD();
    // The keyboard follows the pointer from one overlay to the next, but is never taken from
    // anything else (the window list, say).
    QWidget* active = QApplication::activeWindow();
    // Activation needs another overlay to be the active window; with no active window in this
    // application, nothing is taken.
    if (active && active != window() && active->property(kOverlayWindowProperty).toBool()) {
        window()->activateWindow();
        setFocus(Qt::MouseFocusReason);
    }
    if (!m_delegate) return;
    const Point point = platform::fromQtGlobal(event->globalPosition());
    if (event->buttons() & Qt::LeftButton) {
        m_delegate->mouseDragged(point, event->modifiers());
    } else {
        m_delegate->mouseMoved(point);
    }
    updateCursor(event->globalPosition());
}

void PickerOverlayView::mousePressEvent(QMouseEvent* event) { press(event, 1); }

// Qt sends a double-click event in place of the second press, so it has to start a press too, with
// a count of 2.
void PickerOverlayView::mouseDoubleClickEvent(QMouseEvent* event) { press(event, 2); }

void PickerOverlayView::press(QMouseEvent* event, int clickCount) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (event->button() != Qt::LeftButton || !m_delegate) return;
    window()->activateWindow();
    setFocus(Qt::MouseFocusReason);
    m_delegate->mouseDown(platform::fromQtGlobal(event->globalPosition()), event->modifiers(), clickCount);
    updateCursor(event->globalPosition());
}

void PickerOverlayView::mouseReleaseEvent(QMouseEvent* event) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (event->button() != Qt::LeftButton || !m_delegate) return;
    m_delegate->mouseUp();
    updateCursor(event->globalPosition());
}

bool PickerOverlayView::hostsControlAt(Point point) const {
    const QPoint local = mapFromGlobal(platform::toQtGlobal(point)).toPoint();
    if (!rect().contains(local)) return false;
    // The canvas covers the whole view, so it is the usual hit where no control lies; only a
    // different child counts as a control.
    QWidget* hit = childAt(local);
    return hit && hit != m_canvas;
}

void PickerOverlayView::updateCursor(QPointF globalPosition) {
    const Point point = platform::fromQtGlobal(globalPosition);
    // Checked again here because the delegate call just before may have detached the view.
    if (!m_delegate) return;
    setCursor(hostsControlAt(point) ? Qt::ArrowCursor : m_delegate->cursor(point));
}

void PickerOverlayView::refreshCursor() {
    if (!window()->isVisible()) return;
    const QPoint global = QCursor::pos();
    // The pointer may be on another display, whose overlay has its own cursor.
    if (!window()->geometry().contains(global)) return;
    updateCursor(global);
}

}  // namespace norvale
