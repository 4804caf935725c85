/*
 * Paints one display's dimming, highlight, outline and handles, and animates between appearances.
 * A new appearance is stored in m_current; redraw turns it into widget coordinates as m_to, takes
 * what is on screen as m_from and decides which parts move or fade. The scheduler's ticker then
 * calls tick, which puts the blend of the two into m_shown and asks for a repaint. paintEvent
 * draws m_shown, except for the handles, which follow m_current and m_to.
 */
#include "picker/PickerOverlayCanvas.h"

#include "picker/RegionHandle.h"
#include "platform/desktop/AccessibilityPrefs.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace norvale {

using platform::Point;
using platform::Rect;

namespace {

constexpr int64_t kTickNs = 16'000'000;
// Half of the 1.5-wide normal stroke, so its outer edge lies on the highlighted rectangle's edge.
constexpr double kHighlightInset = 0.75;

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

QRectF lerp(const QRectF& a, const QRectF& b, double t) {
    return QRectF(lerp(a.x(), b.x(), t), lerp(a.y(), b.y(), t), lerp(a.width(), b.width(), t),
                  lerp(a.height(), b.height(), t));
}

// The timing of an ease-out: a cubic Bézier from (0, 0) through (0.58, 1) to (1, 1).
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

}  // namespace

// Computes every colour and width from its two arguments alone. More contrast means stronger
// dimming, thicker lines and no handle shadow.
PickerOverlayCanvas::Style PickerOverlayCanvas::style(const QColor& accent, bool increaseContrast) {
    Style s;
    s.dim = withAlpha(Qt::black, increaseContrast ? 0.5 : 0.35);
    s.highlightFill = withAlpha(accent, increaseContrast ? 0.3 : 0.16);
    s.highlightStroke = withAlpha(accent, increaseContrast ? 1.0 : 0.7);
    s.highlightWidth = increaseContrast ? 2.0 : 1.5;
    s.outline = withAlpha(accent, 1.0);
    s.outlineWidth = increaseContrast ? 3.0 : 2.0;
    s.handleFill = Qt::white;
    s.handleStroke = withAlpha(Qt::black, increaseContrast ? 0.8 : 0.35);
    s.handleWidth = increaseContrast ? 1.5 : 1.0;
    s.handleShadowOpacity = increaseContrast ? 0 : 0.3;
    return s;
}

PickerOverlayCanvas::PickerOverlayCanvas(platform::Scheduler& scheduler, platform::AccessibilityPrefs& prefs,
                                         QWidget* parent)
    : QWidget(parent), m_scheduler(scheduler), m_prefs(prefs) {
    // Clicks fall through to the overlay view.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Serves as an easing calculator: tick sets its time from the scheduler's clock and reads the
    // eased value between 0 and 1.
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setDuration(static_cast<int>(kAnimationNs / 1'000'000));
    m_animation.setEasingCurve(easeOut());
    m_style = style(palette().color(QPalette::Highlight), m_prefs.increaseContrast());
}

// The ticker's task points at this canvas and the scheduler outlives it.
PickerOverlayCanvas::~PickerOverlayCanvas() { m_ticker.cancel(); }

void PickerOverlayCanvas::setBackdrop(QImage backdrop) {
    m_backdrop = std::move(backdrop);
    update();
}

void PickerOverlayCanvas::showAppearance(const OverlayAppearance& appearance, Point offset, bool animated) {
    // Stored first because redraw converts with it. The comparison is with the requested
    // appearance, not with what is on screen, so repeating a request in mid-animation doesn't
    // restart it.
    m_offset = offset;
    if (appearance == m_current) return;
    m_current = appearance;
    redraw(animated);
}

void PickerOverlayCanvas::applyStyle() {
    m_style = style(palette().color(QPalette::Highlight), m_prefs.increaseContrast());
    // Without animation, which also ends a running one at its final shapes.
    redraw(false);
}

void PickerOverlayCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The conversion to widget coordinates depends on height(), so the shapes must be worked out
    // again.
    redraw(false);
}

QRectF PickerOverlayCanvas::toWidget(const Rect& global) const {
    const Rect local = global.offsetBy(m_offset.x, m_offset.y);
    // Flips y: in a widget 1000 high, a local rectangle from y 100 to 300 gets its top at 1000 -
    // 300 = 700.
    return QRectF(local.minX(), height() - local.maxY(), local.width(), local.height());
}

void PickerOverlayCanvas::redraw(bool animated) {
    ++m_redraws;
    Shapes target;
    if (m_current.hole) target.hole = toWidget(*m_current.hole);
    if (m_current.highlight) {
        target.highlight = toWidget(*m_current.highlight).adjusted(kHighlightInset, kHighlightInset,
                                                                   -kHighlightInset, -kHighlightInset);
        target.highlightOpacity = 1;
    } else {
        target.highlight = m_shown.highlight;   // fades out where it was
    }

    // Reduced motion stops shapes from travelling but not the highlight's opacity from fading. A
    // hole morphs only from one hole to another; one that appears or goes does so at once.
    const bool motion = animated && !m_prefs.reduceMotion();
    m_morphHole = motion && m_shown.hole && target.hole;
    m_morphHighlight = motion && m_current.highlight && m_shown.highlightOpacity > 0;
    m_fadeHighlight = animated && m_shown.highlightOpacity != target.highlightOpacity;
    // Starts from what is on screen, so an interrupted animation carries on without a jump: a
    // highlight caught at opacity 0.4 fades from 0.4. The flags, m_from and m_to must all be set
    // before shapesAt reads them.
    m_from = m_shown;
    m_to = target;
    if (m_morphHole || m_morphHighlight || m_fadeHighlight) {
        m_startNs = m_scheduler.nowNs();
        m_shown = shapesAt(0);
        if (!isAnimating()) m_ticker = m_scheduler.every(kTickNs, [this] { tick(); });
    } else {
        // A ticker left running would overwrite m_shown with an older blend.
        m_ticker.cancel();
        m_shown = m_to;
    }
    update();
}

PickerOverlayCanvas::Shapes PickerOverlayCanvas::shapesAt(double progress) const {
    // Parts that don't animate take their final value at once. The flags guarantee that both holes
    // exist where they are dereferenced. At progress 0.25, an x going from 100 to 200 is 125.
    Shapes s = m_to;
    if (m_morphHole) s.hole = lerp(*m_from.hole, *m_to.hole, progress);
    if (m_morphHighlight) s.highlight = lerp(m_from.highlight, m_to.highlight, progress);
    if (m_fadeHighlight) s.highlightOpacity = lerp(m_from.highlightOpacity, m_to.highlightOpacity, progress);
    return s;
}

void PickerOverlayCanvas::tick() {
    const int64_t elapsed = m_scheduler.nowNs() - m_startNs;
    if (elapsed >= kAnimationNs) {
        m_ticker.cancel();
        // Ends exactly on the target, whatever the time of the last tick.
        m_shown = m_to;
    } else {
        // QVariantAnimation counts in milliseconds, so 48,000,000 ns becomes 48.
        m_animation.setCurrentTime(static_cast<int>(std::max<int64_t>(0, elapsed) / 1'000'000));
        m_shown = shapesAt(m_animation.currentValue().toDouble());
    }
    update();
}

void PickerOverlayCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!m_backdrop.isNull()) p.drawImage(QRectF(rect()), m_backdrop);
    p.setRenderHint(QPainter::Antialiasing);

    QPainterPath dim;
    // With the odd-even rule, the area covered by both rectangles is left unfilled, which keeps
    // the hole clear.
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(QRectF(rect()));
    if (m_shown.hole) dim.addRect(*m_shown.hole);
    p.fillPath(dim, m_style.dim);

    // The inset can turn a very small rectangle inside out: one 1 point wide becomes -0.5 wide,
    // counts as empty and is skipped.
    if (m_shown.highlightOpacity > 0 && !m_shown.highlight.isEmpty()) {
        p.setOpacity(m_shown.highlightOpacity);
        QPainterPath tint;
        tint.addRect(m_shown.highlight);
        p.fillPath(tint, m_style.highlightFill);
        p.strokePath(tint, QPen(m_style.highlightStroke, m_style.highlightWidth, Qt::SolidLine, Qt::SquareCap,
                                Qt::MiterJoin));
        // Reset so that the outline and handles don't fade along with the highlight.
        p.setOpacity(1);
    }

    if (!m_shown.hole) return;   // everything dimmed: no outline, no handles
    const double half = m_style.outlineWidth / 2;
    QPainterPath outline;
    // Moved in by half the pen width, so the whole stroke lies inside the hole: a 2-wide line
    // covers the outermost 2 points.
    outline.addRect(m_shown.hole->adjusted(half, half, -half, -half));
    p.strokePath(outline, QPen(m_style.outline, m_style.outlineWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));

    if (!m_current.showsHandles || !m_to.hole) return;
    // The dots go straight to the final hole.
    const QRectF& hole = *m_to.hole;
    const Rect yUp(hole.x(), hole.y(), hole.width(), hole.height());   // the same points either way up
    const double r = kHandleDiameter / 2;
    for (RegionHandle handle : kAllRegionHandles) {
        const Point c = handlePoint(handle, yUp);
        const QPointF centre(c.x, c.y);
        if (m_style.handleShadowOpacity > 0) {
            // The shadow is a slightly larger disc, half a point lower, drawn first so that the
            // handle covers its middle.
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(Qt::black, m_style.handleShadowOpacity));
            p.drawEllipse(centre + QPointF(0, 0.5), r + 0.75, r + 0.75);
        }
        p.setPen(QPen(m_style.handleStroke, m_style.handleWidth));
        p.setBrush(m_style.handleFill);
        p.drawEllipse(centre, r, r);
    }
}

}  // namespace norvale
