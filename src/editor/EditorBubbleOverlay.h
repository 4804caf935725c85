#pragma once
// The editing layer over the editor's preview picture while the take has a camera: the hover
// outline, the selection outline with its four resize handles, and while framing the dimmed
// camera picture around the bubble with the framing bar. Turns clicks, drags, wheel, pinch,
// the context menu and assistive actions on the bubble into the editor model's camera edits,
// one undo step per gesture. A transparent child of the preview area above the video; input
// outside the picture, or with no camera in the take, passes to the area. GUI thread; reads the
// model, which outlives it.

#include "editor/EditorBubbleOverlayDisplay.h"
#include "editor/EditorBubbleOverlayGeometry.h"
#include "platform/desktop/AccessibleTexts.h"

#include <QWidget>

#include <optional>
#include <variant>
#include <vector>

class QMenu;

namespace norvale {

class BubbleFramingBar;
class BubbleFramingBarModel;
class EditorModel;

namespace platform {
class AccessibilityPrefs;
class Haptics;
}

class EditorBubbleOverlay final : public QWidget {
    Q_OBJECT

public:
    // `haptics` taps when a move snaps; `prefs` widens strokes for more contrast (both not
    // owned; they outlive the overlay).
    EditorBubbleOverlay(EditorModel& model, platform::Haptics& haptics, platform::AccessibilityPrefs& prefs,
                        QWidget* parent = nullptr);
    ~EditorBubbleOverlay() override;

    static const QString& accessibleHelpText();

    // What is drawn now, made from the model when it last changed.
    const EditorBubbleOverlayDisplay& display() const { return m_display; }
    bool isHovering() const { return m_isHovering; }
    bool hasGesture() const { return !std::holds_alternative<std::monostate>(m_gesture); }
    BubbleFramingBar* framingBar() const { return m_framingBar; }
    BubbleFramingBarModel& framingBarModel() const { return *m_framingBarModel; }

    // The overlay's geometry in its own y-up space (origin at its bottom-left corner).
    platform::Rect bounds() const;
    platform::Rect contentRect() const;
    std::optional<platform::Rect> bubbleRect() const;
    platform::Rect framingArea(const platform::Rect& bubble) const;
    // Widget points (y down) into that space and back.
    platform::Point toOverlay(QPointF widgetPoint) const;
    QPointF toWidget(platform::Point overlayPoint) const;

    // The named actions an assistive technology is offered now, in order (none while the
    // bubble is hidden at the playhead).
    std::vector<platform::AccessibleAction> accessibilityActions();
    // The bubble's context menu for a widget point, with the bubble selected; null outside it.
    QMenu* makeMenu(QPointF widgetPoint);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct ResizeGesture {
        EditorBubbleOverlayGeometry::ResizeDrag drag;
    };
    struct PanGesture {
        platform::Point last;
    };
    struct FramingGesture {};
    using Gesture = std::variant<std::monostate, EditorBubbleOverlayGeometry::MoveDrag, ResizeGesture, PanGesture,
                                 FramingGesture>;

    // A framing counts as the default one within a ten-thousandth.
    static bool isDefaultFraming(const BubbleFraming& framing);
    // The keyframe at the playhead a user may delete now.
    static std::optional<int> keyframeToDelete(const EditorModel& model);

    void refreshDisplay();
    void updateFramingBar();
    void setHovering(bool hovering);
    void updateCursor(platform::Point point);
    std::optional<BubbleGeometry::Anchor> cornerAt(platform::Point point, const platform::Rect& bubble);
    // Whether the widget point lies where the overlay takes input.
    bool takesInput(QPointF widgetPoint) const;
    void press(const QMouseEvent& event, int clickCount);
    void leaveFraming();
    // Framing edits on the state at the playhead.
    std::optional<BubblePlacement> stateAtPlayhead() const;
    void panFraming(platform::Point delta);
    void zoomFraming(double factor, platform::Point anchor);
    void framingBarZoom(double zoom);
    void framingBarEditing(bool editing);
    QString gestureName() const;   // the undo name of the gesture in progress
    void endGesture(const QString& actionName);
    // Starts a framing gesture for wheel or pinch input at `point`; false when the input is
    // not the overlay's.
    bool beginFramingInput(platform::Point point);
    bool moveBubble(BubbleGeometry::Anchor anchor);

    EditorModel& m_model;                 // not owned; outlives the overlay
    platform::Haptics& m_haptics;         // not owned
    platform::AccessibilityPrefs& m_prefs;   // not owned
    EditorBubbleOverlayDisplay m_display;
    BubbleFramingBarModel* m_framingBarModel;   // child
    BubbleFramingBar* m_framingBar;             // child widget
    Gesture m_gesture;
    bool m_isSliding = false;
    bool m_isHovering = false;
    // The last corner inset: the bubble's side and corner radius it was found for.
    struct CornerInset {
        double side = 0;
        double radius = 0;
        double inset = 0;
    };
    std::optional<CornerInset> m_cornerInset;
};

}  // namespace norvale
