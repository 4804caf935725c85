#pragma once
// Switches global shortcuts off while a menu that shows them is open, so pressing a combination
// the menu lists reaches the menu rather than firing the shortcut too, and switches back on
// exactly those it switched off when the menu closes (a shortcut the user cleared, or one
// another program holds, is left alone). GUI thread only.

#include <QObject>

#include <string>
#include <vector>

class QMenu;

namespace norvale {

namespace platform {
class GlobalShortcuts;
}

class HotkeyPausingMenuDelegate : public QObject {
    Q_OBJECT
public:
    HotkeyPausingMenuDelegate(platform::GlobalShortcuts& shortcuts, std::vector<std::string> names,
                              QObject* parent = nullptr);
    // The File menu's delegate: both application shortcuts over the shared facility.
    static HotkeyPausingMenuDelegate& shared();

    // Follows the menu's opening and closing.
    void attach(QMenu* menu);
    void menuWillOpen();
    void menuDidClose();

    const std::vector<std::string>& names() const { return m_names; }
    const std::vector<std::string>& released() const { return m_released; }

private:
    platform::GlobalShortcuts& m_shortcuts;   // not owned; outlives this
    const std::vector<std::string> m_names;
    std::vector<std::string> m_released;
};

}  // namespace norvale
