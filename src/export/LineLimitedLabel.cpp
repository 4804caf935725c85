/*
 * Draws text wrapped to the widget's width, with the last permitted line elided. One line breaker
 * serves painting, height and the preferred size, so the rows drawn match the height asked for at
 * the same width. Its result is not stored but worked out again on each call from the text, font
 * and width.
 */
#include "export/LineLimitedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace norvale {

// A limit below 1 becomes 1; with 0 the last-line test in linesFor would never match and the text
// would wrap without limit.
LineLimitedLabel::LineLimitedLabel(int maximumLines, QWidget* parent)
    : QWidget(parent), m_maximumLines(std::max(1, maximumLines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LineLimitedLabel::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void LineLimitedLabel::setAlignment(Qt::Alignment alignment) {
    // Alignment only moves lines inside their rows, so the size hints stay valid and a repaint is
    // enough.
    m_alignment = alignment;
    update();
}

QStringList LineLimitedLabel::linesFor(int width) const {
    QStringList lines;
    if (m_text.isEmpty() || width <= 0) return lines;
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (lines.size() == m_maximumLines - 1) {
            // The last line allowed takes the rest of the text, cut to the width.
            const QString rest = m_text.mid(line.textStart());
            lines.append(fontMetrics().elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(m_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

int LineLimitedLabel::heightForWidth(int width) const {
    // Empty text or a width of zero gives no lines, yet counts as one, so the label keeps a row's
    // height.
    return static_cast<int>(std::max<qsizetype>(1, linesFor(width).size())) * fontMetrics().lineSpacing();
}

QSize LineLimitedLabel::sizeHint() const {
    // Text 500 pixels wide asks for 360 and the height of its wrapped lines; text 100 wide asks
    // for 101.
    const int natural = fontMetrics().horizontalAdvance(m_text) + 1;
    const int width = std::min(natural, kPreferredWidth);
    return {width, heightForWidth(width)};
}

QSize LineLimitedLabel::minimumSizeHint() const { return {fontMetrics().averageCharWidth() * 4, fontMetrics().lineSpacing()}; }

void LineLimitedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const int lineHeight = fontMetrics().lineSpacing();
    int y = 0;
    for (const QString& line : linesFor(width())) {
        painter.drawText(QRect(0, y, width(), lineHeight), int(m_alignment | Qt::AlignVCenter) | Qt::TextSingleLine, line);
        y += lineHeight;
    }
}

void LineLimitedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

}  // namespace norvale
