#pragma once
// The control that shows and changes one named global shortcut: a button reading the current
// combination ("Ctrl+Alt+R", or "Record Shortcut" without one). Clicked, it records: the
// facility's own grabs are released so the keys reach this control, the next key with Ctrl,
// Alt or Super (Shift may join them) becomes the shortcut, Backspace or Delete clears it (kept
// as cleared), and Escape, a click elsewhere or losing the focus cancels. It follows changes
// made elsewhere. GUI thread only.

#include <QPushButton>

#include <string>

namespace norvale::platform {

class GlobalShortcuts;

class ShortcutRecorder : public QPushButton {
    Q_OBJECT
public:
    // `shortcuts` is not owned and outlives the control.
    ShortcutRecorder(GlobalShortcuts& shortcuts, std::string name, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    const std::string& name() const { return m_name; }
    bool isRecording() const { return m_recording; }
    void startRecording();
    void cancelRecording();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void finishRecording();
    void updateText();

    GlobalShortcuts& m_shortcuts;   // not owned; outlives this
    const std::string m_name;
    bool m_recording = false;
    bool m_facilityWasEnabled = true;
};

}  // namespace norvale::platform
