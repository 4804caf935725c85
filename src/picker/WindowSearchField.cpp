/*
 * Turns the keys of a line edit into list actions and leaves the rest to QLineEdit; the actions
 * are optional, and a key whose action is unset is still swallowed.
 */
#include "picker/WindowSearchField.h"

#include <QKeyEvent>

namespace norvale {

WindowSearchField::WindowSearchField(Actions actions, QWidget* parent)
    : QLineEdit(parent), m_actions(std::move(actions)) {
    setPlaceholderText(kPlaceholder);
    setAccessibleName(kPlaceholder);
    setClearButtonEnabled(true);
}

bool WindowSearchField::event(QEvent* event) {
    // Escape must reach keyPressEvent even where a shortcut would claim it.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Accepting the override makes Qt deliver the key as an ordinary press instead of firing
        // the shortcut.
        event->accept();
        return true;
    }
    // Activation counts too, so returning to the window puts the keyboard back in the field.
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate) setFocus(Qt::OtherFocusReason);
    return QLineEdit::event(event);
}

void WindowSearchField::keyPressEvent(QKeyEvent* event) {
    // Keypad Enter carries the keypad modifier, so that bit is ignored. With Shift or Control
    // held, the keys go to the line edit.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain) {
        switch (event->key()) {
        case Qt::Key_Up:
            if (m_actions.move) m_actions.move(-1);
            return;
        case Qt::Key_Down:
            if (m_actions.move) m_actions.move(1);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_actions.submit) m_actions.submit();
            return;
        case Qt::Key_Escape:
            // A line edit keeps its text on Escape; a search field clears it first.
            if (!text().isEmpty()) {
                clear();
            } else if (m_actions.cancel) {
                m_actions.cancel();
            }
            return;
        default: break;
        }
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace norvale
