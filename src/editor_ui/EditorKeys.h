#pragma once
// The editor's key record for a Qt key event: Ctrl is the command key, Alt the option key and
// Meta the control key; Backspace is Delete and Delete is Forward Delete. The characters come
// from key(), lower-cased, since text() is a control character while Ctrl is held.

#include "editor/EditorKeyCommand.h"

class QKeyEvent;

namespace norvale {

EditorKeyCommand::Key editorKey(const QKeyEvent& event);

}  // namespace norvale
