/*
 * Each opening of an attached menu records which of the given names are active at that moment and
 * disables just those; closing enables the recorded names and empties the record. m_released
 * carries this from one signal to the other, so the two handlers work as a pair.
 */
#include "app/HotkeyPausingMenuDelegate.h"

#include "app/Hotkeys.h"
#include "platform/desktop/GlobalShortcuts.h"

#include <QMenu>

namespace norvale {

HotkeyPausingMenuDelegate::HotkeyPausingMenuDelegate(platform::GlobalShortcuts& shortcuts,
                                                     std::vector<std::string> names, QObject* parent)
    : QObject(parent), m_shortcuts(shortcuts), m_names(std::move(names)) {}

HotkeyPausingMenuDelegate& HotkeyPausingMenuDelegate::shared() {
    // Allocated once and not deleted, so the reference handed out stays valid until the process
    // ends.
    static auto* delegate = new HotkeyPausingMenuDelegate(platform::GlobalShortcuts::shared(),
                                                          {kToggleRecordingShortcut, kTogglePauseShortcut});
    return *delegate;
}

void HotkeyPausingMenuDelegate::attach(QMenu* menu) {
    connect(menu, &QMenu::aboutToShow, this, &HotkeyPausingMenuDelegate::menuWillOpen);
    connect(menu, &QMenu::aboutToHide, this, &HotkeyPausingMenuDelegate::menuDidClose);
}

void HotkeyPausingMenuDelegate::menuWillOpen() {
    m_released.clear();
    for (const std::string& name : m_names)
        if (m_shortcuts.isActive(name)) m_released.push_back(name);
    m_shortcuts.disable(m_released);
}

void HotkeyPausingMenuDelegate::menuDidClose() {
    m_shortcuts.enable(m_released);
    m_released.clear();
}

}  // namespace norvale
