#include "hud/RecordingOutlinePanel.h"

#include <QBitmap>
#include <QPainter>

#include <cmath>

namespace norvale {

namespace {

const QColor kBlue(0, 122, 255);
const QColor kGrey(142, 142, 147);

// The colour `color` at `opacity` over white, for a server that cannot blend.
QColor paler(const QColor& color, double opacity) {
    auto mix = [opacity](int c) { return static_cast<int>(std::lround(c * opacity + 255 * (1 - opacity))); };
    return QColor(mix(color.red()), mix(color.green()), mix(color.blue()));
}

}  // namespace

RecordingOutlinePanel::RecordingOutlinePanel() : FloatingPanel(platform::WindowLevel::outline) {
    setWindowFlag(Qt::WindowTransparentForInput);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(1, 1);
}

void RecordingOutlinePanel::trace(const RecordingOutline::Outline& outline, const std::optional<std::vector<double>>& dash) {
    const bool sameShape = m_traced && m_traced->frame.size == outline.frame.size && m_traced->path == outline.path &&
                           m_traced->cornerRadius == outline.cornerRadius && m_traced->lineWidth == outline.lineWidth &&
                           m_traced->haloLineWidth == outline.haloLineWidth;
    if (!sameShape) {
        ++m_traceCount;
        // The outline's path has its origin at the panel's bottom-left; Qt's at the top-left.
        const platform::Rect& p = outline.path;
        const double top = outline.frame.height() - p.maxY();
        m_path = QPainterPath();
        m_path.addRoundedRect(QRectF(p.minX(), top, p.width(), p.height()), outline.cornerRadius, outline.cornerRadius);
    }
    m_traced = outline;
    applyDash(dash);
    if (!sameShape) {
        updateMask();
        update();
    }
}

void RecordingOutlinePanel::apply(const RecordingOutline::Style& style, const std::optional<std::vector<double>>& dash) {
    m_style = style;
    applyDash(dash);
    update();
}

void RecordingOutlinePanel::applyDash(const std::optional<std::vector<double>>& dash) {
    if (dash == m_dash && !m_path.isEmpty()) return;
    m_dash = dash;
    updateMask();
    update();
}

QColor RecordingOutlinePanel::strokeColor() const {
    const QColor base = m_style.tint == RecordingOutline::Tint::recording ? kBlue : kGrey;
    if (isComposited()) return base;
    return paler(base, m_style.opacity);
}

QColor RecordingOutlinePanel::haloColor() const {
    if (isComposited()) return QColor(0, 0, 0, static_cast<int>(std::lround(255 * m_style.haloOpacity)));
    // Black at the halo's opacity over a mid grey, then at the outline's opacity over white.
    const int grey = static_cast<int>(std::lround(128 * (1 - m_style.haloOpacity)));
    return paler(QColor(grey, grey, grey), m_style.opacity);
}

QPen RecordingOutlinePanel::pen(double width, const QColor& color) const {
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    if (m_dash && m_traced) {
        // Qt counts dash lengths in pen widths; both pens carry the same lengths in points.
        QList<qreal> pattern;
        for (double length : *m_dash) pattern << length / width;
        pen.setDashPattern(pattern);
    }
    return pen;
}

void RecordingOutlinePanel::updateMask() {
    if (isComposited() || !m_traced) return;
    // The halo's stroke is the widest part; without a compositor nothing else may cover the
    // desktop. Drawn without smoothing, exactly as the stroke itself is painted.
    QBitmap mask(size());
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setPen(pen(m_traced->haloLineWidth, Qt::color1));
    painter.drawPath(m_path);
    painter.end();
    setMask(mask);
}

void RecordingOutlinePanel::paintEvent(QPaintEvent* event) {
    FloatingPanel::paintEvent(event);
    if (!m_traced) return;
    QPainter painter(this);
    const bool smooth = isComposited();
    painter.setRenderHint(QPainter::Antialiasing, smooth);
    if (smooth) painter.setOpacity(m_style.opacity);
    painter.setPen(pen(m_traced->haloLineWidth, haloColor()));
    painter.drawPath(m_path);
    painter.setPen(pen(m_traced->lineWidth, strokeColor()));
    painter.drawPath(m_path);
}

}  // namespace norvale
