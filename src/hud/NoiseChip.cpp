/*
 * Sizes and paints a small label whose text, symbol and colour are looked up from its
 * NoiseChipState. setState() stores the state, refreshes name and tooltip, and fixes the widget to
 * the new sizeHint(), so the chip grows and shrinks with its text. sizeHint() and paintEvent() add
 * up the same padding, icon width and spacing; a change to one needs the same change in the other,
 * or the text is cut off or sits off centre.
 */
#include "hud/NoiseChip.h"

#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Symbols.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace norvale {

namespace {

constexpr int kSpacing = 5;
constexpr int kIconSize = 14;
constexpr int kDot = 7;

}  // namespace

NoiseChip::NoiseChip(const platform::AccessibilityPrefs* prefs, QWidget* parent) : QWidget(parent), m_prefs(prefs) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setState(NoiseChipState{});
    if (m_prefs) connect(m_prefs, &platform::AccessibilityPrefs::changed, this, qOverload<>(&QWidget::update));
}

void NoiseChip::setState(const NoiseChipState& state) {
    // An empty name marks the constructor's call. Its default state equals m_state, so without
    // this exception the early return would leave the chip without name, tooltip and size.
    const bool first = accessibleName().isEmpty();
    if (!first && state == m_state) return;
    m_state = state;
    setAccessibleName(message(state));
    setToolTip(message(state));
    // Comes after m_state is set, because sizeHint() measures the stored state.
    setFixedSize(sizeHint());
    updateGeometry();
    update();
}

// The clean state has no capsule, so it needs little room at its sides.
int NoiseChip::padding() const { return m_state.state == NoiseChipState::Case::clean ? 2 : 8; }

QSize NoiseChip::sizeHint() const {
    const int icon = m_state.state == NoiseChipState::Case::clean ? kDot : kIconSize;
    // Besides the text, the clean state takes 2 * 2 + 7 + 5 = 16 pixels and the others 8 * 2 + 14
    // + 5 = 35.
    return {padding() * 2 + icon + kSpacing + fontMetrics().horizontalAdvance(shortText(m_state)), kHeight};
}

void NoiseChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool contrast = m_prefs && m_prefs->increaseContrast();
    const bool clean = m_state.state == NoiseChipState::Case::clean;
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QColor tint = color(chipColor(m_state), secondary);
    const QRectF r(rect());
    if (!clean) {
        QPainterPath capsule;
        // The inset of half a pixel keeps the one-pixel outline wholly inside the widget.
        capsule.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
        QColor fill = tint;
        fill.setAlphaF(contrast ? 0.3f : 0.16f);
        painter.fillPath(capsule, fill);
        if (contrast) {
            painter.setPen(QPen(tint, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
            painter.drawPath(capsule);
        }
    }
    double x = padding();
    if (clean) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawEllipse(QRectF(x, (height() - kDot) / 2.0, kDot, kDot));
        x += kDot;
    } else {
        const QRect iconRect(static_cast<int>(x), (height() - kIconSize) / 2, kIconSize, kIconSize);
        if (const auto symbol = chipSymbol(m_state)) platform::symbolIcon(*symbol, tint).paint(&painter, iconRect);
        // Advances whether or not a symbol was drawn, since sizeHint() reserves the space either
        // way.
        x += kIconSize;
    }
    x += kSpacing;
    // The clean state's text is muted like a side note; the others use the normal text colour.
    painter.setPen(clean ? secondary : palette().color(QPalette::WindowText));
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shortText(m_state));
}

}  // namespace norvale
