#pragma once
// The camera bubble's only content: the newest camera picture cut to the bubble's rounded
// square with a soft shadow (with a compositing manager), corner ticks while the pointer hovers,
// and, while the user frames the camera, the picture around the bubble dimmed inside an accent
// ring. Turns mouse, wheel and pinch input into calls on its delegate (the bubble controller).
// Painted with QPainter. GUI thread only.
//
// Geometry: the bubble square (side × side) is centred in the view; the input area is that
// square, or in framing mode the visible part of the picture around it.

#include "camera/BubbleAnimation.h"
#include "camera/CameraBubbleViewDelegate.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/media/PixelBuffer.h"
#include "session/BubbleGeometry.h"
#include "session/BubbleStyle.h"

#include <QImage>
#include <QPainterPath>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvale {

class CameraBubbleView final : public QWidget {
    Q_OBJECT
public:
    struct Activity {
        enum class Kind { resizing, idle, moving, framing };
        Kind kind = Kind::idle;
        BubbleGeometry::Anchor anchor = BubbleGeometry::Anchor::topLeft;   // resizing only
        static Activity resizing(BubbleGeometry::Anchor a) { return {Kind::resizing, a}; }
        friend bool operator==(const Activity& a, const Activity& b) {
            return a.kind == b.kind && (a.kind != Kind::resizing || a.anchor == b.anchor);
        }
    };
    struct TickState {
        bool isShown = false;
        std::optional<BubbleGeometry::Anchor> highlighted;
        bool increasesContrast = false;
        friend bool operator==(const TickState&, const TickState&) = default;
    };

    static constexpr double kGrey = 0.12;   // the picture's background before the first frame

    // `prefs` outlives the view; `makeTicker` makes the ticker of the view's fades.
    CameraBubbleView(platform::AccessibilityPrefs& prefs, const FrameTickerFactory& makeTicker, QWidget* parent = nullptr);
    ~CameraBubbleView() override;

    void setDelegate(CameraBubbleViewDelegate* delegate) { m_delegate = delegate; }   // not owned
    CameraBubbleViewDelegate* delegate() const { return m_delegate; }

    void update(double side, const BubbleStyle& style, platform::Size cameraSize);
    // Turns the framing look on or off; `completion` runs when its fade ends (at once when
    // nothing changes).
    void setEditing(bool editing, std::function<void()> completion = {});
    bool isEditing() const { return m_isEditing; }
    // The newest camera picture (already mirrored when the bubble mirrors).
    void setPicture(const platform::PixelBuffer& picture);

    bool isInteractive() const { return m_isInteractive; }
    void setInteractive(bool interactive) { m_isInteractive = interactive; }
    bool isHovering() const { return m_isHovering; }
    void setHovering(bool hovering) { m_isHovering = hovering; }
    std::optional<BubbleGeometry::Anchor> hoveredCorner() const { return m_hoveredCorner; }
    void setHoveredCorner(std::optional<BubbleGeometry::Anchor> c) { m_hoveredCorner = c; }
    Activity activity() const { return m_activity; }
    void setActivity(Activity a) { m_activity = a; }
    const std::optional<TickState>& shownTicks() const { return m_shownTicks; }
    void updateToolTip();
    void updateTicks(bool animated);

    // The bubble square and the input area in view coordinates.
    QRectF bubbleSquare() const;
    QRectF inputArea() const { return m_isEditing ? m_editingRect : bubbleSquare(); }
    // The input area on the screen (Qt global coordinates), none when the view is not shown.
    std::optional<QRectF> bubbleScreenFrame() const;
    // A pinch: `magnification` as the platform reports it, at a global point (Qt coordinates).
    void handleMagnification(double magnification, QPointF globalPoint, bool isFinished);
    // A global point (Qt coordinates) as a picture point normalised to the bubble square.
    platform::Point pictureLocation(QPointF globalPoint) const;
    platform::Point pictureLocation(const QRectF& square, QPointF viewPoint) const;

    // The cursor shown for a resize at `anchor` with a size fraction: X11 has no one-way
    // resize cursors, so the nearest two-way cursor stands for outward and inward ones.
    static Qt::CursorShape resizeCursor(BubbleGeometry::Anchor anchor, double size);
    // The zoom factor of a Ctrl+wheel step: e^(0.006·dy) for precise deltas, 1.1^notches otherwise.
    static double scrollZoomFactor(double dy, bool precise);

    // The framing look's opacity (0 to 1) and the ticks' opacity, as drawn now.
    double framingLookOpacity() const { return m_lookOpacity; }
    double tickOpacity() const { return m_tickOpacity; }
    // The region the view paints (its shape): the bubble outline, or the outline and the
    // framing context while the framing look shows; empty before the first layout.
    QPainterPath shape() const;

    static const QString& toolTipText();

    // Named actions an assistive technology can run on the bubble, in order.
    struct AccessibilityAction {
        QString name;
        std::function<void()> run;
    };
    void setAccessibilityActions(std::vector<AccessibilityAction> actions) { m_accessibilityActions = std::move(actions); }
    const std::vector<AccessibilityAction>& accessibilityActions() const { return m_accessibilityActions; }

signals:
    // The shape() changed.
    void shapeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void layoutGeometry();
    void layoutContext();
    QRectF pictureFrame(const QRectF& square) const;   // the whole picture's rectangle in view coordinates
    QTransform pictureTransform(const QRectF& square, QSizeF imageSize) const;
    void updateHover(QPointF viewPoint);
    void setHoverCursor(QPointF viewPoint);
    std::optional<BubbleGeometry::Anchor> cornerAt(QPointF viewPoint) const;
    platform::Point screenPoint(QPointF globalPoint) const;
    void paintTicks(QPainter& painter, const QRectF& square);
    const QImage& pictureImage();

    platform::AccessibilityPrefs& m_prefs;   // not owned; outlives this
    CameraBubbleViewDelegate* m_delegate = nullptr;   // not owned
    bool m_isInteractive = true;
    bool m_isEditing = false;
    std::optional<QPointF> m_lastPanPoint;   // view coordinates
    QRectF m_editingRect;
    double m_side = 0;
    BubbleStyle m_style;
    platform::Size m_cameraSize{1920, 1080};
    double m_cornerInset = 0;
    Activity m_activity;
    bool m_isHovering = false;
    std::optional<BubbleGeometry::Anchor> m_hoveredCorner;
    std::optional<TickState> m_shownTicks;

    QPainterPath m_outline;        // bubble square's coordinates (0, 0, side, side)
    QPainterPath m_contextPath;    // same coordinates
    QRectF m_contextRect;          // same coordinates
    double m_lookOpacity = 0;
    double m_tickOpacity = 0;
    std::array<double, 4> m_glowOpacity{0.4, 0.4, 0.4, 0.4};   // topLeft, topRight, bottomLeft, bottomRight
    BubbleAnimation m_lookFade;
    BubbleAnimation m_tickFade;

    std::vector<AccessibilityAction> m_accessibilityActions;
    platform::PixelBuffer m_picture;
    QImage m_image;                // m_picture converted, at a size fit for the bubble
    bool m_imageStale = false;
};

}  // namespace norvale
