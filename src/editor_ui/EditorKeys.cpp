/*
 * Turns a Qt key event into the record that the editor's key commands are looked up from: a few
 * named keys become a special, other keys give their character, and the modifiers and the repeat
 * flag are copied beside them.
 */
#include "editor_ui/EditorKeys.h"

#include <QKeyEvent>

namespace norvale {

EditorKeyCommand::Key editorKey(const QKeyEvent& event) {
    using Special = EditorKeyCommand::Key::Special;
    EditorKeyCommand::Key key;
    const int code = event.key();
    switch (code) {
    case Qt::Key_Left: key.special = Special::leftArrow; break;
    case Qt::Key_Right: key.special = Special::rightArrow; break;
    case Qt::Key_Backspace: key.special = Special::delete_; break;
    case Qt::Key_Delete: key.special = Special::forwardDelete; break;
    case Qt::Key_Escape: key.special = Special::escape; break;
    default: break;
    }
    // Qt's codes for printable keys are their Unicode values (upper-case for letters); function
    // and navigation keys lie above the Unicode range.
    if (!key.special && code > 0 && code < Qt::Key_Escape) {
        // Qt::Key_E is 0x45, so the E key gives "e" with or without Shift, and key.shift alone
        // tells the two apart. A code of 0, or a key such as F1, sets neither special nor
        // characters.
        const char32_t character = char32_t(code);
        key.characters = QString::fromUcs4(&character, 1).toLower();
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    key.command = modifiers.testFlag(Qt::ControlModifier);
    key.shift = modifiers.testFlag(Qt::ShiftModifier);
    key.option = modifiers.testFlag(Qt::AltModifier);
    key.control = modifiers.testFlag(Qt::MetaModifier);
    key.isRepeat = event.isAutoRepeat();
    return key;
}

}  // namespace norvale
