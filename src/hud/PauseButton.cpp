/*
 * Keeps the button's icon, accessible name and tooltip in step with the paused flag and the
 * shortcut text, all through one refresh. A click only calls out, so the look changes when
 * setPaused is called.
 */
#include "hud/PauseButton.h"

#include "hud/ControlBarFace.h"
#include "hud/HudSymbols.h"

namespace norvale {

PauseButton::PauseButton(const platform::AccessibilityPrefs* prefs, QWidget* parent) : BarIconButton(prefs, parent) {
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Either callback may be unset; the click then calls nothing.
        const std::function<void()>& call = m_paused ? resume : pause;
        if (call) call();
    });
    refresh();
}

void PauseButton::setPaused(bool paused) {
    if (paused == m_paused) return;
    m_paused = paused;
    refresh();
}

void PauseButton::setShortcutText(const QString& text) {
    if (text == m_shortcut) return;
    m_shortcut = text;
    refresh();
}

void PauseButton::refresh() {
    const QString label = m_paused ? QStringLiteral("Resume recording") : QStringLiteral("Pause recording");
    setIcon(hudSymbol(m_paused ? HudSymbol::play : HudSymbol::pause, Qt::white));
    setAccessibleName(label);
    setToolTip(withShortcut(label, m_shortcut));
}

}  // namespace norvale
