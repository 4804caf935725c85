/*
 * Keeps a row of tab buttons, a stack of pages and the window's size in step. Clicks and select()
 * only change the stack's current page; the stack's signal then runs didSelect(), which checks the
 * button, sets the window title, fits the window and calls onSelect. A tab's position in m_tabs is
 * also its button id and its stack index, so the three must grow together. Fitting adds up the
 * heights of menu bar, toolbar and page and fixes the window at that size, at once or through an
 * animation.
 */
#include "settings/SettingsTabs.h"

#include "platform/desktop/AccessibilityPrefs.h"
#include "settings/SettingsPaneLayout.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLayout>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace norvale {

SettingsTabs::SettingsTabs(platform::AccessibilityPrefs& prefs, QWidget* parent) : QWidget(parent), m_prefs(prefs) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetNoConstraint);
    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(QStringLiteral("settingsToolbar"));
    auto* row = new QHBoxLayout(m_toolbar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(4);
    row->addStretch();
    // addTab() inserts before this second stretch, which keeps the buttons centred between the
    // two.
    row->addStretch();
    column->addWidget(m_toolbar);
    m_buttons = new QButtonGroup(this);
    m_buttons->setExclusive(true);
    m_stack = new QStackedWidget(this);
    // The window, not the largest pane, decides the height.
    m_stack->setMinimumSize(1, 1);
    m_stack->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    column->addWidget(m_stack, 1);
    connect(m_buttons, &QButtonGroup::idClicked, this, [this](int index) {
        if (index != m_stack->currentIndex()) m_stack->setCurrentIndex(index);
    });
    connect(m_stack, &QStackedWidget::currentChanged, this, &SettingsTabs::didSelect);
}

void SettingsTabs::addTab(SettingsPane pane, const QString& label, const QIcon& icon, SettingsPaneLayout* page) {
    auto* button = new QToolButton(m_toolbar);
    button->setObjectName(QString::fromLatin1(identifier(pane).data(), int(identifier(pane).size())));
    button->setText(label);
    button->setIcon(icon);
    button->setIconSize(QSize(24, 24));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setAccessibleName(label);
    auto* row = static_cast<QHBoxLayout*>(m_toolbar->layout());
    row->insertWidget(row->count() - 1, button);
    const int index = int(m_tabs.size());
    m_buttons->addButton(button, index);
    page->setParent(m_stack);
    // The first page put into the empty stack becomes current at once, so didSelect(0) runs before
    // the tab is in m_tabs and finds nothing. That is why the button is checked below, and why the
    // title is not set for this tab.
    m_stack->addWidget(page);
    m_tabs.push_back({pane, label, button, page});
    if (index == m_stack->currentIndex()) button->setChecked(true);
}

void SettingsTabs::select(SettingsPane pane) {
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        if (m_tabs[i].pane != pane) continue;
        if (int(i) != m_stack->currentIndex()) m_stack->setCurrentIndex(int(i));
        return;
    }
}

int SettingsTabs::selectedIndex() const { return m_stack->currentIndex(); }

std::optional<SettingsPane> SettingsTabs::selectedPane() const {
    const int index = m_stack->currentIndex();
    if (index < 0 || index >= int(m_tabs.size())) return std::nullopt;
    return m_tabs[size_t(index)].pane;
}

QString SettingsTabs::selectedLabel() const {
    const int index = m_stack->currentIndex();
    if (index < 0 || index >= int(m_tabs.size())) return {};
    return m_tabs[size_t(index)].label;
}

QToolButton* SettingsTabs::tabButton(SettingsPane pane) const {
    for (const Tab& tab : m_tabs)
        if (tab.pane == pane) return tab.button;
    return nullptr;
}

SettingsPaneLayout* SettingsTabs::page(SettingsPane pane) const {
    for (const Tab& tab : m_tabs)
        if (tab.pane == pane) return tab.page;
    return nullptr;
}

void SettingsTabs::didSelect(int index) {
    if (index >= 0 && index < int(m_tabs.size())) {
        m_tabs[size_t(index)].button->setChecked(true);
        if (QWidget* w = window(); w && w != this) w->setWindowTitle(m_tabs[size_t(index)].label);
    }
    resizeWindowToSelectedPane(true);
    if (onSelect) onSelect(selectedPane());
}

// An invalid size means there is nothing to fit to, and resizeWindowToSelectedPane() then leaves
// the window alone. With a menu bar of 24, a toolbar of 60 and a pane of 300 the result is 540 by
// 384.
QSize SettingsTabs::fittedWindowSize() const {
    const int index = m_stack->currentIndex();
    if (index < 0 || index >= int(m_tabs.size())) return {};
    const int height = m_tabs[size_t(index)].page->idealHeight();
    if (height <= 0) return {};
    // The window's menu bar, when it has one, sits above the toolbar.
    int menuBarHeight = 0;
    if (const QLayout* layout = window() != this ? window()->layout() : nullptr; layout && layout->menuBar()) {
        const QWidget* bar = layout->menuBar();
        // A menu bar that wraps can be taller than its size hint, so it is measured at the
        // window's width.
        menuBarHeight = bar->hasHeightForWidth() ? bar->heightForWidth(SettingsPaneLayout::kWidth) : bar->sizeHint().height();
    }
    return QSize(SettingsPaneLayout::kWidth, menuBarHeight + m_toolbar->sizeHint().height() + height);
}

bool SettingsTabs::isAnimating() const { return m_animation && m_animation->state() == QAbstractAnimation::Running; }

void SettingsTabs::resizeWindowToSelectedPane(bool animated) {
    QWidget* w = window();
    if (!w || w == this) return;
    const QSize target = fittedWindowSize();
    if (!target.isValid() || target.width() <= 0 || target.height() <= 0) return;
    // A change in mid-animation ends the old run where it is; a new animation starts from the size
    // reached, so the window does not jump.
    if (m_animation) {
        m_animation->stop();
        delete m_animation;
    }
    // The limits are compared as well, since a window that merely has the right size could still
    // be resized.
    if (target == w->size() && w->minimumSize() == target && w->maximumSize() == target) return;
    // Only the size changes: the window manager keeps the top-left corner where it is.
    if (animated && w->isVisible() && !m_prefs.reduceMotion()) {
        // `fittedSize` is a property of SettingsWindow that writes setFixedSize(), so each step
        // moves the limits together with the size and the last one leaves the window fixed at the
        // target.
        auto* animation = new QPropertyAnimation(w, "fittedSize", this);
        animation->setDuration(kResizeDurationMs);
        animation->setStartValue(w->size());
        animation->setEndValue(target);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        m_animation = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        w->setFixedSize(target);
    }
}

void SettingsTabs::paneHeightDidChange(SettingsPane pane) {
    // A page that is not selected needs no fitting now: didSelect() measures it when its turn
    // comes.
    if (selectedPane() == pane) resizeWindowToSelectedPane(true);
}

}  // namespace norvale
