#pragma once
// The bar's pause button: "pause" while the take runs, "play" while it is paused; a click calls
// `resume` when paused, else `pause`. Its help text carries the shortcut of "togglePause" in
// parentheses; its accessibility label never does. GUI thread.

#include "hud/BarIconButton.h"

#include <functional>

namespace norvale {

class PauseButton final : public BarIconButton {
    Q_OBJECT
public:
    PauseButton(const platform::AccessibilityPrefs* prefs, QWidget* parent = nullptr);

    std::function<void()> pause;
    std::function<void()> resume;

    void setPaused(bool paused);
    // The display text of the pause shortcut, empty when none is set.
    void setShortcutText(const QString& text);
    bool isPaused() const { return m_paused; }

private:
    void refresh();

    bool m_paused = false;
    QString m_shortcut;
};

}  // namespace norvale
