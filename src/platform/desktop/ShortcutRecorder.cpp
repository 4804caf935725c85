/*
 * Turns a click on a button and the next usable key press into a stored shortcut. A recording
 * starts by remembering whether the shortcut facility was enabled and switching it off; a new
 * combination, a clearing, a cancel and the destructor all put that state back. Key events are
 * reduced to a keysym and a set of modifier bits, which the facility keeps under the control's
 * name.
 */
#include "platform/desktop/ShortcutRecorder.h"

#include "platform/desktop/GlobalShortcuts.h"

#include <QKeyEvent>

namespace norvale::platform {

namespace {

// Keys that only modify another one never finish a recording.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Shift: case Qt::Key_Meta: case Qt::Key_Super_L:
    case Qt::Key_Super_R: case Qt::Key_Hyper_L: case Qt::Key_Hyper_R: case Qt::Key_AltGr: case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

// Other Qt flags, such as the keypad's, are dropped, so 0 means none of these four rather than no
// flag at all.
uint32_t modifierBits(Qt::KeyboardModifiers modifiers) {
    uint32_t bits = 0;
    if (modifiers & Qt::ControlModifier) bits |= KeyModifier::control;
    if (modifiers & Qt::AltModifier) bits |= KeyModifier::alt;
    if (modifiers & Qt::ShiftModifier) bits |= KeyModifier::shift;
    if (modifiers & Qt::MetaModifier) bits |= KeyModifier::super;
    return bits;
}

// The keysym a combination keeps: letters as their lower-case keysym, whatever Shift did.
uint32_t storedKeysym(const QKeyEvent& event) {
    uint32_t keysym = event.nativeVirtualKey();
    // 'A' (65) plus 32 gives 'a' (97), so Ctrl+Shift+R and Ctrl+R keep the same keysym and differ
    // only in their modifier bits.
    if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
    // Without a native keysym, Qt's own key code stands in for letters and digits; any other key
    // stays 0, which the caller ignores.
    if (keysym == 0 && event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z) keysym = 'a' + (event.key() - Qt::Key_A);
    if (keysym == 0 && event.key() >= Qt::Key_0 && event.key() <= Qt::Key_9) keysym = '0' + (event.key() - Qt::Key_0);
    return keysym;
}

}  // namespace

ShortcutRecorder::ShortcutRecorder(GlobalShortcuts& shortcuts, std::string name, QWidget* parent)
    : QPushButton(parent), m_shortcuts(shortcuts), m_name(std::move(name)) {
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_recording) cancelRecording();
        else startRecording();
    });
    connect(&m_shortcuts, &GlobalShortcuts::shortcutChanged, this, [this](const QString& changed) {
        if (changed.toStdString() == m_name) updateText();
    });
    updateText();
}

ShortcutRecorder::~ShortcutRecorder() {
    // Destroyed in mid-recording, the control must still give the facility its earlier state back.
    if (m_recording) m_shortcuts.setEnabled(m_facilityWasEnabled);
}

void ShortcutRecorder::startRecording() {
    // A second start would read the facility as disabled and lose the state to restore.
    if (m_recording) return;
    m_recording = true;
    // While the user types a combination, our own grabs would swallow it.
    m_facilityWasEnabled = m_shortcuts.isEnabled();
    m_shortcuts.setEnabled(false);
    setFocus(Qt::OtherFocusReason);
    updateText();
}

void ShortcutRecorder::cancelRecording() {
    if (!m_recording) return;
    finishRecording();
}

void ShortcutRecorder::finishRecording() {
    m_recording = false;
    m_shortcuts.setEnabled(m_facilityWasEnabled);
    updateText();
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event) {
    if (!m_recording) {
        QPushButton::keyPressEvent(event);
        return;
    }
    event->accept();
    const uint32_t modifiers = modifierBits(event->modifiers());
    if (modifiers == 0 && event->key() == Qt::Key_Escape) {
        cancelRecording();
        return;
    }
    if (modifiers == 0 && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
        // nullopt clears the shortcut; the recording ends afterwards, so the label is rebuilt from
        // the cleared state.
        m_shortcuts.setShortcut(m_name, std::nullopt);
        finishRecording();
        return;
    }
    // These presses leave the recording running, so holding Ctrl simply waits for the key that
    // follows.
    if (isModifierKey(event->key()) || event->isAutoRepeat()) return;
    // Shift alone would take an ordinary character from every other program.
    if ((modifiers & (KeyModifier::control | KeyModifier::alt | KeyModifier::super)) == 0) return;
    const uint32_t keysym = storedKeysym(*event);
    if (keysym == 0) return;
    // The facility is switched back on first, so the new combination is grabbed at once.
    finishRecording();
    m_shortcuts.setShortcut(m_name, KeyCombination{keysym, modifiers});
    // finishRecording() drew the label before the new combination was stored, so it is drawn
    // again.
    updateText();
}

void ShortcutRecorder::focusOutEvent(QFocusEvent* event) {
    // Does nothing unless a recording is running, so ordinary focus changes pass straight through.
    cancelRecording();
    QPushButton::focusOutEvent(event);
}

void ShortcutRecorder::updateText() {
    if (m_recording) {
        setText(tr("Type Shortcut"));
    } else {
        const QString text = m_shortcuts.displayText(m_name);
        setText(text.isEmpty() ? tr("Record Shortcut") : text);
    }
    setAccessibleDescription(m_recording ? tr("Recording a shortcut") : m_shortcuts.displayText(m_name));
}

}  // namespace norvale::platform
