#pragma once
// The control bar's "Options" menu: microphone and camera choices, system audio, the bubble's
// size and framing, voice isolation and settings. `optionsMenu` gives its entries as values
// from the model; `ControlBarOptionsButton` shows them in a menu that follows the model while
// open (states change in place; the menu is built again only when its entries change, which
// happens when a device list does). Every choice goes to one action of the model. GUI thread.

#include "hud/BarIconButton.h"
#include "hud/ControlBarModel.h"

#include <QString>

#include <functional>
#include <vector>

class QActionGroup;
class QMenu;

namespace norvale {

struct OptionsMenuEntry {
    enum class Kind { sectionTitle, choice, text, toggle, submenu, item, separator };
    enum class Group { none, microphone, camera, bubbleSize };

    QString title;
    Kind kind = Kind::item;
    Group group = Group::none;   // choices only: the exclusive group
    bool checked = false;
    bool enabled = true;
    std::function<void()> action;   // empty for titles, text and separators
    std::vector<OptionsMenuEntry> children;   // submenu only

    // Same title, kind, group and states (actions are not compared).
    friend bool operator==(const OptionsMenuEntry& a, const OptionsMenuEntry& b) {
        return a.title == b.title && a.kind == b.kind && a.group == b.group && a.checked == b.checked && a.enabled == b.enabled &&
               a.children == b.children;
    }
};

// The menu's entries from top to bottom. The system's video-effects panel has no counterpart
// here, so its entry is left out.
std::vector<OptionsMenuEntry> optionsMenu(const ControlBarModel& model);

class ControlBarOptionsButton final : public BarIconButton {
    Q_OBJECT
public:
    // `model` is not owned and outlives the button; `prefs` may be null.
    ControlBarOptionsButton(ControlBarModel& model, const platform::AccessibilityPrefs* prefs, QWidget* parent = nullptr);
    ~ControlBarOptionsButton() override;

    QMenu* optionsMenuWidget() const { return m_menu; }
    // How often the menu was built from scratch.
    int builds() const { return m_builds; }

private:
    void refresh();
    void build(const std::vector<OptionsMenuEntry>& entries);
    void fill(QMenu* menu, const std::vector<OptionsMenuEntry>& entries);
    void applyStates(const std::vector<OptionsMenuEntry>& entries);

    ControlBarModel& m_model;
    QMenu* m_menu;
    std::vector<OptionsMenuEntry> m_entries;   // as last shown
    std::vector<QAction*> m_actions;           // one per entry in depth-first order
    std::vector<std::function<void()>> m_calls;   // the entries' actions, in the same order
    int m_builds = 0;
};

}  // namespace norvale
