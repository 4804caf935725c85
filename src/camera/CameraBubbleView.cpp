/*
 * Draws the camera bubble and turns pointer, wheel and pinch input into delegate calls. Size,
 * style and camera size come in through update(), which refreshes the outline and the surrounding
 * context; pictures come in through setPicture() and are converted at the next paint. m_activity,
 * m_isEditing and the hover fields decide how input is read and what updateTicks() shows, while
 * two fades drive the opacities that paintEvent() and shape() use. Paths are kept in the bubble
 * square's own coordinates and moved by bubbleSquare()'s top left for the view. Whoever masks the
 * window must read shape() again on shapeChanged.
 */
#include "camera/CameraBubbleView.h"

#include "camera/BubbleScreenSpace.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/AccessibleTexts.h"
#include "platform/media/FrameScaler.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace norvale {

using BubbleGeometry::Anchor;

namespace {

// How far the framing context reaches past each edge of the bubble, as a fraction of its side.
constexpr double kContextGrowFraction = 0.4;
constexpr double kContextMaxRadius = 12;
constexpr double kTickShowSeconds = 0.15;
constexpr double kTickHideSeconds = 0.25;
constexpr double kLookOnSeconds = 0.2;
constexpr double kLookOffSeconds = 0.15;
// Same value as the initial m_glowOpacity in the header, so the first fade-in without a
// highlighted corner changes only the ticks' opacity.
constexpr double kUnhighlightedGlow = 0.4;
// Qt's angleDelta for one step of an ordinary mouse wheel.
constexpr double kWheelNotch = 120;
constexpr double kNotchPanPoints = 10;

// Index into m_glowOpacity and into paintTicks' centres, so all three orders must agree. Edge
// anchors have no glow and give -1, which must not be used as an index.
int glowIndex(Anchor a) {
    switch (a) {
    case Anchor::topLeft: return 0;
    case Anchor::topRight: return 1;
    case Anchor::bottomLeft: return 2;
    case Anchor::bottomRight: return 3;
    default: return -1;
    }
}

QColor grey(double level, double alpha = 1) { return QColor::fromRgbF(float(level), float(level), float(level), float(alpha)); }

}  // namespace

const QString& CameraBubbleView::toolTipText() {
    static const QString text = QStringLiteral(
        "Drag to move. Drag a corner to resize. Pinch to zoom; two-finger drag to reframe. Double-click to frame the camera.");
    return text;
}

CameraBubbleView::CameraBubbleView(platform::AccessibilityPrefs& prefs, const FrameTickerFactory& makeTicker, QWidget* parent)
    : QWidget(parent), m_prefs(prefs), m_lookFade(makeTicker()), m_tickFade(makeTicker()) {
    // A picture with the bubble's named actions, as an assistive technology sees it.
    platform::markAccessible(this, QAccessible::Graphic);
    // The list is built inside the callback from the actions held at that moment. Each entry
    // copies its function, so it does not depend on the vector staying unchanged, and it reports
    // false when there is no function to run.
    platform::setAccessibleActions(this, [this] {
        std::vector<platform::AccessibleAction> actions;
        for (const AccessibilityAction& a : m_accessibilityActions)
            actions.push_back({a.name, [run = a.run] {
                                   if (run) run();
                                   return bool(run);
                               }});
        return actions;
    });
    // Without tracking, Qt sends move events only while a button is down, and the hover cursor and
    // ticks would not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setAccessibleName(QStringLiteral("Camera bubble"));
    setAccessibleDescription(QStringLiteral(
        "Drag to move, or drag a corner to resize. Pinch to zoom the camera and scroll to reframe it. "
        "Double-click to frame the camera."));
    // A changed preference takes effect at once: the layout call repaints the bubble and the ticks
    // jump to their new state instead of fading.
    connect(&m_prefs, &platform::AccessibilityPrefs::changed, this, [this] {
        layoutGeometry();
        updateTicks(false);
    });
}

CameraBubbleView::~CameraBubbleView() = default;

QRectF CameraBubbleView::bubbleSquare() const {
    return {(width() - m_side) / 2, (height() - m_side) / 2, m_side, m_side};
}

// Compares the new values with the stored ones before replacing them, so that only the stale part
// is laid out again. Side, corner radius and shadow need the full layout, which includes the
// context; framing, mirroring and camera size move only the picture. This method hides
// QWidget::update(), so repaints in this class must name the base class.
void CameraBubbleView::update(double side, const BubbleStyle& style, platform::Size cameraSize) {
    NORVALE_ASSERT_MAIN_THREAD();
    const bool layoutStale = side != m_side || style.cornerRadius != m_style.cornerRadius || !(style.shadow == m_style.shadow);
    const bool pictureStale = !(style.framing == m_style.framing) || style.mirror != m_style.mirror ||
                              !(cameraSize == m_cameraSize);
    const bool sizeChanged = style.size != m_style.size;
    m_side = side;
    m_style = style;
    m_cameraSize = cameraSize;
    if (layoutStale) {
        layoutGeometry();
    } else if (pictureStale) {
        layoutContext();
        QWidget::update();
    }
    if (sizeChanged && m_activity.kind == Activity::Kind::resizing)
        setCursor(resizeCursor(m_activity.anchor, m_style.size));
}

void CameraBubbleView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutGeometry();
}

// The outline is stored before layoutContext() and the signal, because a listener reads shape()
// straight away. A negative side is treated as 0, which gives an empty square.
void CameraBubbleView::layoutGeometry() {
    m_outline = BubbleGeometry::outline(std::max(m_side, 0.0), m_style.cornerRadius);
    m_cornerInset = BubbleGeometry::cornerInset(std::max(m_side, 0.0), m_style.cornerRadius);
    layoutContext();
    updateToolTip();
    emit shapeChanged();
    QWidget::update();
}

// Places the whole camera picture so that the framed crop exactly fills the square. For a 1920 ×
// 1080 camera, side 200, zoom 2 and centre (0.5, 0.5), the crop is 540 pixels and k is 0.37, so
// the picture is about 711 × 400 and starts at (-256, -100) from the square's top left. Without a
// usable camera size or side, the square itself is returned.
QRectF CameraBubbleView::pictureFrame(const QRectF& square) const {
    const double w = m_cameraSize.width, h = m_cameraSize.height, e = std::min(w, h);
    if (!(w > 0) || !(h > 0) || !(e > 0) || !(m_side > 0)) return square;
    const BubbleFraming f = m_style.framing.clamped(m_cameraSize);
    const double crop = e / f.zoom;
    const double cropMidX = f.center.x * w, cropMidY = f.center.y * h;
    // The picture arrives already mirrored while the framing centre refers to the unmirrored
    // camera, so the centre is flipped: 0.3 of the width becomes 0.7.
    const double xCenter = m_style.mirror ? w - cropMidX : cropMidX;
    const double k = m_side / crop;   // view points per camera pixel
    return {square.center().x() - k * xCenter, square.center().y() - k * cropMidY, k * w, k * h};
}

void CameraBubbleView::layoutContext() {
    const QRectF square(0, 0, std::max(m_side, 0.0), std::max(m_side, 0.0));
    const double grow = std::round(kContextGrowFraction * std::max(m_side, 0.0));
    // Grown square, cut to where there is picture, then joined with the bubble so that it is
    // covered in any case. With side 200, a 1920 × 1080 camera and a centred zoom of 1, the grown
    // square is 360 × 360 but the picture only about 356 × 200, so the context widens sideways and
    // gains nothing above or below.
    QRectF context = square.adjusted(-grow, -grow, grow, grow).intersected(pictureFrame(square)).united(square);
    const double radius = std::min({kContextMaxRadius, context.width() / 2, context.height() / 2});
    const bool changed = context != m_contextRect;
    m_contextRect = context;
    m_contextPath = QPainterPath();
    m_contextPath.addRoundedRect(context, radius, radius);
    // m_editingRect is in view coordinates, unlike m_contextRect, because inputArea() is tested
    // against event positions.
    const QRectF area = m_isEditing ? context.translated(bubbleSquare().topLeft()) : bubbleSquare();
    if (area != m_editingRect) m_editingRect = area;
    // While the look is invisible, shape() leaves the context out, so a new context does not alter
    // the shape.
    if (changed && m_lookOpacity > 0) emit shapeChanged();
}

QPainterPath CameraBubbleView::shape() const {
    if (!(m_side > 0)) return {};
    QPainterPath path = m_outline;
    // Any opacity above 0 takes in the whole context. The shape therefore changes only when the
    // look starts or ends, not on each step of the fade.
    if (m_lookOpacity > 0) path = path.united(m_contextPath);
    return path.translated(bubbleSquare().topLeft());
}

// Only marks the image stale. Pictures that arrive between two paints replace each other and cost
// one conversion at most.
void CameraBubbleView::setPicture(const platform::PixelBuffer& picture) {
    m_picture = picture;
    m_imageStale = true;
    QWidget::update();
}

const QImage& CameraBubbleView::pictureImage() {
    if (!m_imageStale) return m_image;
    // Cleared before the early returns, so a picture that cannot be converted is not tried again
    // on each paint. The null image then leaves the grey background visible until the next
    // setPicture().
    m_imageStale = false;
    if (m_picture.isNull()) {
        m_image = {};
        return m_image;
    }
    // Converted at the size the bubble shows it (more only while zoomed), never above the camera's.
    const double w = m_picture.width(), h = m_picture.height(), e = std::min(w, h);
    const double zoom = m_style.framing.clamped({w, h}).zoom;
    // The shorter camera edge has to cover the bubble's side times the zoom in device pixels. Side
    // 200, zoom 1 and a pixel ratio of 1 on a 1920 × 1080 picture give 0.185, and so a 356 × 200
    // image.
    const double scale = std::min(1.0, std::max(m_side, 16.0) * zoom * devicePixelRatioF() / e);
    // Both dimensions are rounded to even numbers and are at least 2.
    const int tw = std::max(2, int(std::lround(w * scale / 2)) * 2);
    const int th = std::max(2, int(std::lround(h * scale / 2)) * 2);
    platform::PixelBuffer bgra = platform::PixelBuffer::create(platform::PixelFormat::bgra, tw, th);
    static platform::FrameScaler scaler;   // GUI thread only
    if (!scaler.scale(m_picture, bgra, platform::ScaleFilter::bilinear)) {
        m_image = {};
        return m_image;
    }
    // QImage does not copy pixels passed to it this way. The holder is handed over with the
    // cleanup function and is deleted once the last QImage sharing the data is gone.
    auto* holder = new platform::PixelBuffer(bgra);
    m_image = QImage(bgra.planeData(0), tw, th, bgra.bytesPerRow(0), QImage::Format_ARGB32_Premultiplied,
                     [](void* p) { delete static_cast<platform::PixelBuffer*>(p); }, holder);
    return m_image;
}

void CameraBubbleView::paintEvent(QPaintEvent*) {
    if (!(m_side > 0)) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square = bubbleSquare();
    p.translate(square.topLeft());
    const QRectF local(0, 0, m_side, m_side);
    const bool contrast = m_prefs.increaseContrast();

    if (testAttribute(Qt::WA_TranslucentBackground) || window()->testAttribute(Qt::WA_TranslucentBackground)) {
        // The soft shadow, only where something can show through around the bubble.
        const BubbleShadow& s = m_style.shadow;
        if (s.enabled && s.opacity > 0) {
            const double blur = std::max(1.0, s.blur * m_side);
            const int steps = 8;
            p.save();
            p.translate(0, s.yOffset * m_side);
            p.setPen(Qt::NoPen);
            // Eight enlarged outlines, each with an eighth of the opacity, imitate a blur: they
            // all overlap near the bubble and only the largest reaches the rim. With opacity 0.4
            // the overlap adds up to about 0.34.
            for (int i = steps; i >= 1; --i) {
                const double grow = blur * i / steps;
                // Scaling about the origin and shifting by -grow keeps the copy centred. Side 200
                // with grow 20 scales by 1.2 to 240 and starts at -20.
                const double scale = (m_side + 2 * grow) / m_side;
                p.save();
                p.translate(-grow, -grow);
                p.scale(scale, scale);
                p.setBrush(QColor::fromRgbF(0, 0, 0, float(s.opacity / steps)));
                p.drawPath(m_outline);
                p.restore();
            }
            p.restore();
        }
    }

    const QImage& image = pictureImage();
    const QRectF frame = pictureFrame(local);
    auto drawPicture = [&] {
        if (image.isNull()) return;
        p.drawImage(frame, image);
    };

    if (m_lookOpacity > 0) {
        // The picture around the bubble, dimmed, fading with the framing look.
        p.save();
        p.setClipPath(m_contextPath);
        p.setOpacity(m_lookOpacity);
        p.fillPath(m_contextPath, grey(kGrey));
        drawPicture();
        // The outline lies inside the context, so under the odd-even rule it becomes a hole and
        // only the surroundings are darkened.
        QPainterPath dim = m_contextPath;
        dim.addPath(m_outline);
        dim.setFillRule(Qt::OddEvenFill);
        p.fillPath(dim, QColor::fromRgbF(0, 0, 0, 0.5f));
        p.restore();
    }
    // Painted after the context and at full opacity, so the bubble's own picture stays the same
    // while the look fades around it.
    p.save();
    p.setClipPath(m_outline);
    p.fillPath(m_outline, grey(kGrey));
    drawPicture();
    p.restore();

    if (m_lookOpacity > 0) {
        p.save();
        p.setOpacity(m_lookOpacity);
        p.strokePath(m_outline, QPen(palette().color(QPalette::Highlight), contrast ? 4 : 3));
        p.restore();
    }
    if (contrast) p.strokePath(m_outline, QPen(grey(1, 0.9), 2));
    if (m_tickOpacity > 0) paintTicks(p, local);
}

// Strokes one inset outline four times, each time clipped to a square around one corner, so that
// only the corner pieces show. `square` must start at the origin, as paintEvent() has already
// moved the painter to the bubble.
void CameraBubbleView::paintTicks(QPainter& p, const QRectF& square) {
    const bool contrast = m_prefs.increaseContrast();
    const double lw = contrast ? 4 : 3;
    const double side = square.width();
    // Moving the path in by half the line width keeps the white stroke inside the bubble. With
    // side 200 and width 3 the path runs from 1.5 to 198.5 and the stroke from 0 to 200.
    const double innerSide = std::max(side - lw, 0.0);
    // The radius shrinks by the same inset to stay parallel to the bubble's edge, then becomes a
    // fraction of the inner side: a corner radius of 0.2 gives 38.5 / 197, about 0.195.
    const double radius = std::max(side * m_style.cornerRadius - lw / 2, 0.0);
    const QPainterPath ticks =
        BubbleGeometry::outline(innerSide, innerSide > 0 ? std::min(0.5, radius / innerSide) : 0).translated(lw / 2, lw / 2);
    const double r = std::max(std::min(0.3 * side, m_cornerInset + 16), 0.0);
    if (!(r > 0)) return;
    const double ci = m_cornerInset;
    const std::array<QPointF, 4> centres = {QPointF(ci, ci), QPointF(side - ci, ci), QPointF(ci, side - ci),
                                            QPointF(side - ci, side - ci)};
    p.save();
    p.setOpacity(m_tickOpacity);
    for (size_t i = 0; i < centres.size(); ++i) {
        const double glow = m_glowOpacity[i];
        // The gradient's radius is the distance to the clip square's corners, where the glow
        // reaches zero.
        QRadialGradient white(centres[i], r * std::sqrt(2.0));
        white.setColorAt(0, QColor::fromRgbF(1, 1, 1, float(glow)));
        white.setColorAt(0.4, QColor::fromRgbF(1, 1, 1, float(glow)));
        white.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
        QRadialGradient shadow(centres[i], r * std::sqrt(2.0));
        shadow.setColorAt(0, QColor::fromRgbF(0, 0, 0, float(0.35 * glow)));
        shadow.setColorAt(0.4, QColor::fromRgbF(0, 0, 0, float(0.35 * glow)));
        shadow.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0));
        p.save();
        p.setClipRect(QRectF(centres[i].x() - r, centres[i].y() - r, 2 * r, 2 * r));
        // Drawn first and 3 wider, so the shadow shows 1.5 on either side of the white line.
        p.strokePath(ticks, QPen(QBrush(shadow), lw + 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.strokePath(ticks, QPen(QBrush(white), lw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.restore();
    }
    p.restore();
}

void CameraBubbleView::updateToolTip() {
    const bool shows = m_isInteractive && !m_isEditing && m_side > 0;
    setToolTip(shows ? toolTipText() : QString());
    if (!shows) QToolTip::hideText();
}

// Works out the ticks from activity, hover and preferences, and moves to that state. While moving
// or framing they are hidden; while resizing they show whatever the hover state, so a pointer that
// leaves the bubble during a drag does not hide them. Callers change those fields first and then
// call this.
void CameraBubbleView::updateTicks(bool animated) {
    NORVALE_ASSERT_MAIN_THREAD();
    TickState state;
    state.increasesContrast = m_prefs.increaseContrast();
    switch (m_activity.kind) {
    case Activity::Kind::moving:
    case Activity::Kind::framing: break;
    case Activity::Kind::idle:
        if (!m_isEditing) {
            state.isShown = m_isHovering && m_isInteractive;
            state.highlighted = m_hoveredCorner;
        }
        break;
    case Activity::Kind::resizing:
        state.isShown = m_isInteractive;
        state.highlighted = m_activity.anchor;
        break;
    }
    // Mouse moves call this constantly; returning here lets a running fade go on instead of
    // starting it again. m_shownTicks is empty before the first call, so that call gets through.
    if (m_shownTicks == state) return;
    m_shownTicks = state;

    const double targetOpacity = state.isShown ? 1 : 0;
    std::array<double, 4> targetGlows;
    for (Anchor a : {Anchor::topLeft, Anchor::topRight, Anchor::bottomLeft, Anchor::bottomRight})
        targetGlows[size_t(glowIndex(a))] =
            state.highlighted == a ? 1 : (state.increasesContrast ? 1 : kUnhighlightedGlow);
    if (!animated || m_prefs.reduceMotion()) {
        // A fade still running would overwrite the values set below.
        m_tickFade.stop();
        m_tickOpacity = targetOpacity;
        m_glowOpacity = targetGlows;
        QWidget::update();
        return;
    }
    // Starts from what is drawn now, so a fade reversed halfway, say at 0.6, goes back from there
    // without a jump.
    const double fromOpacity = m_tickOpacity;
    const std::array<double, 4> fromGlows = m_glowOpacity;
    m_tickFade.run(state.isShown ? kTickShowSeconds : kTickHideSeconds, [=, this](double progress) {
        const double e = BubbleAnimation::easeOutQuad(progress);
        m_tickOpacity = fromOpacity + (targetOpacity - fromOpacity) * e;
        for (size_t i = 0; i < 4; ++i) m_glowOpacity[i] = fromGlows[i] + (targetGlows[i] - fromGlows[i]) * e;
        QWidget::update();
    });
}

// Switches the input mode at once and fades only the look. A call that asks for the current mode
// runs its completion immediately, even if the fade towards that mode has not ended.
void CameraBubbleView::setEditing(bool editing, std::function<void()> completion) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (editing == m_isEditing) {
        if (completion) completion();
        return;
    }
    m_isEditing = editing;
    // A drag in progress does not carry over into the other mode: later moves find neither a pan
    // point nor a moving or resizing activity, and are ignored.
    m_activity = {};
    m_lastPanPoint.reset();
    m_hoveredCorner.reset();
    // Needs the new m_isEditing, which selects the input area.
    layoutContext();
    m_editingRect = editing ? m_contextRect.translated(bubbleSquare().topLeft()) : bubbleSquare();
    updateToolTip();
    updateTicks(false);
    const double target = editing ? 1 : 0;
    // When the look has faded out, shape() no longer holds the context, so listeners have to be
    // told after the last step and before the completion.
    auto finish = [this, completion = std::move(completion)] {
        emit shapeChanged();
        if (completion) completion();
    };
    if (m_prefs.reduceMotion()) {
        m_lookFade.stop();
        m_lookOpacity = target;
        emit shapeChanged();
        QWidget::update();
        if (completion) completion();
    } else {
        const double from = m_lookOpacity;
        if (editing) {
            m_lookOpacity = std::max(m_lookOpacity, 1e-3);   // the shape takes the context from the start
            emit shapeChanged();
        }
        m_lookFade.run(editing ? kLookOnSeconds : kLookOffSeconds,
                       [=, this](double progress) {
                           m_lookOpacity = from + (target - from) * BubbleAnimation::easeOutQuad(progress);
                           QWidget::update();
                       },
                       std::move(finish));
    }
    setCursor(editing ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

std::optional<Anchor> CameraBubbleView::cornerAt(QPointF viewPoint) const {
    // The geometry's rectangles have y up: flip the point inside the square.
    const QRectF sq = bubbleSquare();
    const platform::Rect bubble{0, 0, sq.width(), sq.height()};
    // A point 10 below the top of a 200 square becomes y = 190.
    const platform::Point p{viewPoint.x() - sq.left(), sq.bottom() - viewPoint.y()};
    return BubbleGeometry::corner(p, bubble, m_cornerInset);
}

platform::Point CameraBubbleView::screenPoint(QPointF globalPoint) const { return BubbleScreenSpace::toModel(globalPoint); }

Qt::CursorShape CameraBubbleView::resizeCursor(Anchor anchor, double) {
    // Outward-only (at the smallest size) and inward-only (at the largest) have no X11 cursor:
    // the two-way cursor along the same axis is the nearest.
    switch (anchor) {
    case Anchor::topLeft:
    case Anchor::bottomRight: return Qt::SizeFDiagCursor;
    case Anchor::topRight:
    case Anchor::bottomLeft: return Qt::SizeBDiagCursor;
    case Anchor::top:
    case Anchor::bottom: return Qt::SizeVerCursor;
    case Anchor::left:
    case Anchor::right: return Qt::SizeHorCursor;
    }
    return Qt::ArrowCursor;
}

// Exponential in dy, so equal scrolls up and down cancel out: one notch gives 1.1 and the notch
// back 1 / 1.1. A precise delta of 50 gives e^0.3, about 1.35.
double CameraBubbleView::scrollZoomFactor(double dy, bool precise) {
    return precise ? std::exp(0.006 * dy) : std::pow(1.1, dy);
}

void CameraBubbleView::setHoverCursor(QPointF viewPoint) {
    if (m_isInteractive && bubbleSquare().contains(viewPoint)) {
        const auto corner = cornerAt(viewPoint);
        setCursor(corner ? resizeCursor(*corner, m_style.size) : Qt::OpenHandCursor);
    } else {
        setCursor(Qt::ArrowCursor);
    }
}

// Updates the hover fields and lets the ticks fade to match. In framing mode, or when the view is
// not interactive, nothing counts as hovered.
void CameraBubbleView::updateHover(QPointF viewPoint) {
    if (m_isInteractive && !m_isEditing) {
        m_isHovering = bubbleSquare().contains(viewPoint);
        m_hoveredCorner = m_isHovering ? cornerAt(viewPoint) : std::nullopt;
    } else {
        m_isHovering = false;
        m_hoveredCorner.reset();
    }
    updateTicks(true);
}

// Not clamped: a point outside the square gives values below 0 or above 1, as can happen in the
// context around the bubble. With the left edge at 50 and width 200, x = 100 gives 0.25. An empty
// square gives the middle.
platform::Point CameraBubbleView::pictureLocation(const QRectF& square, QPointF viewPoint) const {
    if (!(square.width() > 0) || !(square.height() > 0)) return {0.5, 0.5};
    return {(viewPoint.x() - square.left()) / square.width(), (viewPoint.y() - square.top()) / square.height()};
}

platform::Point CameraBubbleView::pictureLocation(QPointF globalPoint) const {
    return pictureLocation(bubbleSquare(), mapFromGlobal(globalPoint));
}

std::optional<QRectF> CameraBubbleView::bubbleScreenFrame() const {
    if (!isVisible()) return std::nullopt;
    const QRectF area = inputArea();
    return QRectF(mapToGlobal(area.topLeft()), area.size());
}

bool CameraBubbleView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ToolTip: {
        const auto* help = static_cast<QHelpEvent*>(event);
        // Checked again here since the tooltip is for the bubble square only, not for the rest of
        // the view. Passing the square to showText() makes Qt hide the text when the pointer
        // leaves it.
        if (m_isInteractive && !m_isEditing && m_side > 0 && bubbleSquare().contains(help->pos())) {
            QToolTip::showText(help->globalPos(), toolTipText(), this, bubbleSquare().toAlignedRect());
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (!m_isInteractive) return false;
        switch (gesture->gestureType()) {
        // Begin and end carry no zoom of their own: magnification 0 becomes factor 1, and the end
        // only marks the gesture as finished.
        case Qt::BeginNativeGesture: handleMagnification(0, gesture->globalPosition(), false); return true;
        case Qt::ZoomNativeGesture: handleMagnification(gesture->value(), gesture->globalPosition(), false); return true;
        case Qt::EndNativeGesture: handleMagnification(0, gesture->globalPosition(), true); return true;
        case Qt::SmartZoomNativeGesture:
            if (m_delegate) m_delegate->smartZoomPicture(pictureLocation(gesture->globalPosition()));
            return true;
        default: return false;
        }
    }
    default: return QWidget::event(event);
    }
}

void CameraBubbleView::handleMagnification(double magnification, QPointF globalPoint, bool isFinished) {
    NORVALE_ASSERT_MAIN_THREAD();
    // A pinch during a move or resize leaves that activity in place, so the drag can go on. After
    // a pinch the framing activity stays until something resets it, such as the next mouse move
    // without the left button.
    if (!isFinished && (m_activity.kind == Activity::Kind::idle || m_activity.kind == Activity::Kind::framing)) {
        m_activity = {Activity::Kind::framing};
        updateTicks(true);
    }
    if (m_delegate)
        m_delegate->zoomPicture(std::max(magnification + 1, 0.01), pictureLocation(globalPoint), isFinished);
}

void CameraBubbleView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_isInteractive || !inputArea().contains(event->position())) {
        event->ignore();
        return;
    }
    // In framing mode a drag pans the picture, so the delegate gets no beginGesture() and the
    // release sends no endGesture().
    if (m_isEditing) {
        m_lastPanPoint = event->position();
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    const auto corner = cornerAt(event->position());
    if (!corner) {
        // The ticks are left alone here and hide on the first move, so a plain click does not make
        // them flicker.
        m_activity = {Activity::Kind::moving};
        setCursor(Qt::ClosedHandCursor);
    } else {
        m_activity = Activity::resizing(*corner);
        setCursor(resizeCursor(*corner, m_style.size));
        updateTicks(true);
    }
    if (m_delegate) m_delegate->beginGesture(corner, screenPoint(event->globalPosition()));
}

// Qt sends this in place of the second press, so no move or resize begins, and the release that
// follows finds no gesture to end.
void CameraBubbleView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_isInteractive || !inputArea().contains(event->position())) {
        event->ignore();
        return;
    }
    if (m_delegate) m_delegate->toggleFramingPicture();
}

void CameraBubbleView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        if (m_isEditing) {
            if (!m_lastPanPoint) return;
            const QPointF now = event->position();
            const QPointF delta = now - *m_lastPanPoint;
            // Each pan call carries only the step since the previous event: from (100, 80) to
            // (104, 77) sends (4, -3).
            m_lastPanPoint = now;
            if (m_delegate) m_delegate->panPicture({delta.x(), delta.y()}, false);
            return;
        }
        if (m_activity.kind != Activity::Kind::moving && m_activity.kind != Activity::Kind::resizing) return;
        updateTicks(true);
        if (m_delegate) m_delegate->updateGesture(screenPoint(event->globalPosition()));
        return;
    }
    if (m_isEditing) {
        if (!m_lastPanPoint) setCursor(Qt::OpenHandCursor);
        return;
    }
    if (m_activity.kind == Activity::Kind::idle || m_activity.kind == Activity::Kind::framing) {
        // Moving the pointer without the left button ends a framing activity left by a pinch or
        // scroll, which lets the ticks show again.
        m_activity = {};
        setHoverCursor(event->position());
        updateHover(event->position());
    }
}

void CameraBubbleView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (!m_isEditing) {
        // Read before the reset, because endGesture() may only follow a press that began a move or
        // resize.
        const bool hadGesture = m_activity.kind == Activity::Kind::moving || m_activity.kind == Activity::Kind::resizing;
        m_activity = {};
        if (hadGesture && m_delegate) m_delegate->endGesture();
        setHoverCursor(event->position());
        updateHover(event->position());
    } else if (m_lastPanPoint) {
        m_lastPanPoint.reset();
        // An empty last step tells the delegate that the pan is finished.
        if (m_delegate) m_delegate->panPicture({0, 0}, true);
        setCursor(Qt::OpenHandCursor);
    }
}

void CameraBubbleView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_isHovering = false;
    m_hoveredCorner.reset();
    updateTicks(true);
}

void CameraBubbleView::wheelEvent(QWheelEvent* event) {
    if (!m_isInteractive || !inputArea().contains(event->position())) {
        event->ignore();
        return;
    }
    const Qt::ScrollPhase phase = event->phase();
    // A wheel without scroll phases sends no end event, so each of its events counts as a complete
    // gesture.
    const bool ended = phase == Qt::NoScrollPhase || phase == Qt::ScrollEnd;
    if (!ended && (m_activity.kind == Activity::Kind::idle || m_activity.kind == Activity::Kind::framing)) {
        m_activity = {Activity::Kind::framing};
        updateTicks(true);
    }
    const bool precise = !event->pixelDelta().isNull();
    // Without pixel deltas the movement is measured in notches: an angle delta of 120 is 1, and 60
    // from a finer wheel is 0.5.
    const QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / kWheelNotch;
    if (event->modifiers() & Qt::ControlModifier) {
        // Under inverted scrolling the sign is turned back, so zooming keeps one direction with
        // either setting. Panning uses the delta as it comes.
        const double dy = event->inverted() ? -delta.y() : delta.y();
        if (m_delegate)
            m_delegate->zoomPicture(scrollZoomFactor(dy, precise), pictureLocation(event->globalPosition()), ended);
    } else {
        // Pixel deltas pan one to one, while a notch is turned into 10 points.
        const double m = precise ? 1 : kNotchPanPoints;
        if (m_delegate) m_delegate->panPicture({delta.x() * m, delta.y() * m}, ended);
    }
    event->accept();
}

}  // namespace norvale
