/*
 * Draws a strip of clickable cards and reports which one was clicked. setContent() replaces the
 * buttons when the cards or the heading differ, then passes the chosen state to every button. A
 * click runs from the button through a lambda to `choose`; the strip doesn't mark the card itself,
 * so the tint follows when setContent() is called with the new ID. Buttons paint their own fill
 * and outline beneath child labels and icons.
 */
#include "picker/SpaceCardsView.h"

#include "picker/PickerGlass.h"
#include "picker/PickerSymbols.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/AccessibleTexts.h"
#include "platform/desktop/AppIconView.h"
#include "platform/desktop/CentredLayout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace norvale {

namespace {

constexpr int kCardMargin = 12;
constexpr int kIconSize = 22;
constexpr int kIconSpacing = 2;
constexpr int kNoteWidth = 360;

// One card: a button the size of the card that paints its fill and outline, with the icons
// and texts as children.
class SpaceCardButton final : public QAbstractButton {
public:
    // The children are laid out once from `card` and not changed later, so a changed card needs a
    // new button. Just the chosen and hovered flags vary afterwards.
    SpaceCardButton(const SpaceCard& card, platform::AccessibilityPrefs& prefs, QWidget* parent)
        : QAbstractButton(parent), m_prefs(prefs) {
        setFixedSize(SpaceCardsView::kCardWidth, SpaceCardsView::kCardHeight);
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::TabFocus);
        platform::markAccessible(this, QAccessible::Button);
        setAccessibleName(card.title);
        platform::setAccessibleValue(this, card.secondLine().value_or(QString()));

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(kCardMargin, kCardMargin, kCardMargin, kCardMargin);
        column->setSpacing(8);
        if (card.iconBundleIDs.empty()) {
            auto* dashed = new QLabel(this);
            dashed->setPixmap(pickerSymbol(PickerSymbol::dashedRectangle).pixmap(24, 24));
            dashed->setFixedHeight(24);
            // Mouse events fall through to the button, so a press on the picture counts as a press
            // on the card; the text labels below do the same.
            dashed->setAttribute(Qt::WA_TransparentForMouseEvents);
            column->addWidget(dashed, 0, Qt::AlignLeft);
        } else {
            auto* icons = new QHBoxLayout;
            icons->setSpacing(kIconSpacing);
            for (const QString& bundleID : card.iconBundleIDs) {
                icons->addWidget(new platform::AppIconView(std::nullopt, bundleID, kIconSize, nullptr, this));
            }
            icons->addStretch();
            column->addLayout(icons);
        }
        column->addStretch();
        auto* title = new QLabel(card.title, this);
        QFont headline = title->font();
        headline.setBold(true);
        title->setFont(headline);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(title);
        if (auto line = card.secondLine()) {
            auto* second = new QLabel(this);
            QFont caption = second->font();
            caption.setPointSizeF(caption.pointSizeF() * 0.85);
            second->setFont(caption);
            // QLabel doesn't elide by itself, so the text is cut to the 168 - 2 * 12 = 144 pixels
            // between the margins. The smaller font is set first because fontMetrics() measures
            // with the label's current font.
            second->setText(second->fontMetrics().elidedText(*line, Qt::ElideMiddle,
                                                              SpaceCardsView::kCardWidth - 2 * kCardMargin));
            QPalette secondary = second->palette();
            secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
            second->setPalette(secondary);
            second->setAttribute(Qt::WA_TransparentForMouseEvents);
            column->addWidget(second);
        }
        connect(&m_prefs, &platform::AccessibilityPrefs::changed, this, qOverload<>(&QWidget::update));
    }

    void setChosen(bool chosen) {
        // setContent() calls this for every card on every update; leaving early spares a repaint
        // and an accessibility notice when nothing changed.
        if (chosen == m_chosen) return;
        m_chosen = chosen;
        platform::setAccessibleSelected(this, chosen);
        update();
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        m_hovered = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        m_hovered = false;
        update();
        QAbstractButton::leaveEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = palette().color(QPalette::Highlight);
        const double width = m_prefs.increaseContrast() ? 3 : 2;
        const QPainterPath shape = PickerGlass::roundedRect(QRectF(rect()), 14);
        QColor fill = m_chosen ? accent : palette().color(QPalette::WindowText);
        // Chosen outranks hovered: a chosen card stays at 0.22 under the pointer, while another
        // goes from 0.06 to 0.12.
        fill.setAlphaF(m_chosen ? 0.22f : m_hovered ? 0.12f : 0.06f);
        p.fillPath(shape, fill);
        if (m_chosen) {
            // A pen is centred on its path, so the path is inset by half the width to keep the
            // outline inside the widget, and the radius shrinks to match: width 2 gives inset 1
            // and radius 13, width 3 gives 1.5 and 12.5.
            const double half = width / 2;
            p.strokePath(PickerGlass::roundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 14 - half),
                         QPen(accent, width));
        }
        // Focus is separate from choice: tabbing to a card draws the dotted ring without choosing
        // it.
        if (hasFocus()) {
            p.strokePath(PickerGlass::roundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 13),
                         QPen(accent, 1, Qt::DotLine));
        }
    }

private:
    platform::AccessibilityPrefs& m_prefs;
    bool m_chosen = false;
    bool m_hovered = false;
};

}  // namespace

SpaceCardsView::SpaceCardsView(platform::AccessibilityPrefs& prefs, std::function<void(const SpaceInfo&)> choose,
                               QWidget* parent)
    : QWidget(parent), m_prefs(prefs), m_choose(std::move(choose)), m_heading(new QLabel(this)), m_row(new QHBoxLayout) {
    setCursor(Qt::ArrowCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    // Ties the view's size to the layout's size hint, so it grows and shrinks with the cards.
    column->setSizeConstraint(QLayout::SetFixedSize);
    QFont headline = m_heading->font();
    headline.setBold(true);
    m_heading->setFont(headline);
    m_heading->setAlignment(Qt::AlignCenter);
    platform::markAccessible(m_heading, QAccessible::Heading);
    m_heading->hide();
    column->addWidget(m_heading, 0, Qt::AlignHCenter);
    m_row->setSpacing(12);
    column->addLayout(m_row);
    auto* note = new QLabel(kNote, this);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    note->setFixedWidth(kNoteWidth);
    QPalette secondary = note->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    note->setPalette(secondary);
    platform::addCentred(column, note);
    connect(&m_prefs, &platform::AccessibilityPrefs::changed, this, qOverload<>(&QWidget::update));
}

std::vector<QAbstractButton*> SpaceCardsView::cardButtons() const { return m_buttons; }

void SpaceCardsView::setContent(const std::optional<QString>& displayName, const std::vector<SpaceCard>& cards,
                                const std::optional<QString>& chosenID) {
    // A rebuild keeps m_cards and m_buttons the same length and in the same order, on which the
    // loop below relies. When just the chosen ID differs, the buttons survive, along with their
    // keyboard focus and hover state.
    if (cards != m_cards || displayName != m_displayName || m_buttons.size() != cards.size()) {
        m_cards = cards;
        m_displayName = displayName;
        // Deleting a widget also takes it out of its parent and its layout, so m_row holds no
        // buttons when the new ones go in.
        for (QAbstractButton* b : m_buttons) delete b;
        m_buttons.clear();
        m_heading->setText(displayName.value_or(QString()));
        m_heading->setVisible(displayName.has_value());
        for (const SpaceCard& card : m_cards) {
            auto* button = new SpaceCardButton(card, m_prefs, this);
            // The lambda owns a copy of the Space, so a click doesn't depend on m_cards.
            connect(button, &QAbstractButton::clicked, this, [this, space = card.space] {
                if (m_choose) m_choose(space);
            });
            m_row->addWidget(button);
            m_buttons.push_back(button);
        }
    }
    // Index i names the same card in both vectors. The cast holds because m_buttons is filled
    // solely above, with SpaceCardButton objects. Without a chosen ID every card is unmarked.
    for (size_t i = 0; i < m_cards.size(); ++i) {
        static_cast<SpaceCardButton*>(m_buttons[i])->setChosen(chosenID && *chosenID == m_cards[i].id());
    }
    adjustSize();
}

void SpaceCardsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PickerGlass::paint(p, PickerGlass::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 26), palette(),
                       m_prefs.increaseContrast());
}

}  // namespace norvale
