#pragma once
// The settings window's content: a toolbar of checkable tab buttons over the panes, one page
// each, in tab order. It sizes its window to the selected pane: 540 wide, as tall as the toolbar
// and the pane's ideal height, keeping the window's top-left corner; the change is animated only
// while the window is visible and Reduce Motion is off. GUI thread only.

#include "session/SettingsPane.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QButtonGroup;
class QPropertyAnimation;
class QStackedWidget;
class QToolButton;

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}

class SettingsPaneLayout;

class SettingsTabs final : public QWidget {
    Q_OBJECT
public:
    // The animation's length, about what a window takes for a small resize.
    static constexpr int kResizeDurationMs = 200;

    // `prefs` is not owned and outlives the tabs.
    explicit SettingsTabs(platform::AccessibilityPrefs& prefs, QWidget* parent = nullptr);

    // Adds a tab after the others; the tabs keep the page.
    void addTab(SettingsPane pane, const QString& label, const QIcon& icon, SettingsPaneLayout* page);

    // The first tab of that pane becomes selected; none such changes nothing.
    void select(SettingsPane pane);
    std::optional<SettingsPane> selectedPane() const;
    QString selectedLabel() const;
    int selectedIndex() const;
    QToolButton* tabButton(SettingsPane pane) const;
    SettingsPaneLayout* page(SettingsPane pane) const;

    void resizeWindowToSelectedPane(bool animated);
    // A pane's height changed: the window follows when that pane is the selected one.
    void paneHeightDidChange(SettingsPane pane);
    // The window size the selected pane asks for; invalid when there is none.
    QSize fittedWindowSize() const;
    bool isAnimating() const;

    // Called after every selection with the pane selected (none for an unknown tab).
    std::function<void(std::optional<SettingsPane>)> onSelect;

private:
    void didSelect(int index);

    platform::AccessibilityPrefs& m_prefs;   // not owned; outlives this
    QWidget* m_toolbar = nullptr;
    QButtonGroup* m_buttons = nullptr;
    QStackedWidget* m_stack = nullptr;
    struct Tab {
        SettingsPane pane;
        QString label;
        QToolButton* button;
        SettingsPaneLayout* page;
    };
    std::vector<Tab> m_tabs;
    QPointer<QPropertyAnimation> m_animation;
};

}  // namespace norvale
