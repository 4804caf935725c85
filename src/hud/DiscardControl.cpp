/*
 * Lays the trash button and the confirmation's three widgets in one row and shows either the first
 * or the others. The buttons' clicks and outside callers both go through setConfirming(), which
 * passes real changes on to refresh(), where visibility follows from m_confirming alone.
 * Confirming hands over to the `discard` callback and leaves the question open, so the owner has
 * to call reset() before the control can be used again.
 */
#include "hud/DiscardControl.h"

#include "hud/BarIconButton.h"
#include "hud/HudSymbols.h"

#include <QHBoxLayout>
#include <QLabel>

namespace norvale {

namespace {

const QColor kRed(255, 59, 48);
constexpr int kQuestionPointSize = 12;   // the callout size, medium weight
constexpr int kQuestionPadding = 4;

BarIconButton* button(const platform::AccessibilityPrefs* prefs, QWidget* parent, HudSymbol symbol, const QColor& color,
                      const QString& text) {
    auto* b = new BarIconButton(prefs, parent);
    b->setIcon(hudSymbol(symbol, color));
    b->setToolTip(text);
    b->setAccessibleName(text);
    return b;
}

}  // namespace

DiscardControl::DiscardControl(const platform::AccessibilityPrefs* prefs, QWidget* parent)
    : QWidget(parent), m_trash(button(prefs, this, HudSymbol::trash, Qt::white, QStringLiteral("Discard recording"))),
      m_question(new QLabel(QStringLiteral("Discard?"), this)),
      m_confirm(button(prefs, this, HudSymbol::checkmark, kRed, QStringLiteral("Discard this recording"))),
      m_keep(button(prefs, this, HudSymbol::xmark, Qt::white, QStringLiteral("Keep recording"))) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    QFont font = m_question->font();
    font.setPointSize(kQuestionPointSize);
    font.setWeight(QFont::Medium);
    m_question->setFont(font);
    m_question->setContentsMargins(kQuestionPadding, 0, 0, 0);
    row->addWidget(m_trash);
    row->addWidget(m_question);
    row->addWidget(m_confirm);
    row->addWidget(m_keep);
    connect(m_trash, &QAbstractButton::clicked, this, [this] { setConfirming(true); });
    connect(m_confirm, &QAbstractButton::clicked, this, [this] {
        // Disabled before the callback runs, so the lock already holds during whatever `discard`
        // does. Closing with the xmark does not lift it.
        m_confirm->setEnabled(false);
        // An unset callback is skipped, since calling an empty std::function throws.
        if (discard) discard();
    });
    connect(m_keep, &QAbstractButton::clicked, this, [this] { setConfirming(false); });
    // setConfirming(false) would return early here, because the flag already starts false, so the
    // first visibility is set directly.
    refresh();
}

void DiscardControl::setConfirming(bool confirming) {
    if (confirming == m_confirming) return;
    m_confirming = confirming;
    refresh();
}

void DiscardControl::reset() {
    // Enabled outside setConfirming(), which does nothing when the confirmation is already closed.
    m_confirm->setEnabled(true);
    setConfirming(false);
}

void DiscardControl::refresh() {
    m_trash->setVisible(!m_confirming);
    m_question->setVisible(m_confirming);
    m_confirm->setVisible(m_confirming);
    m_keep->setVisible(m_confirming);
}

}  // namespace norvale
