// The overlay's pointer, wheel, pinch and context-menu handling: each gesture opens one bubble
// change on the model, sends its steps and closes it with the gesture's undo name.

#include "editor/EditorBubbleOverlay.h"

#include "editor/EditorBubbleOverlayInput.h"
#include "editor/EditorModel.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/Haptics.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QWheelEvent>

namespace norvale {

namespace G = EditorBubbleOverlayGeometry;
using platform::Point;
using platform::Rect;

// Pinches arrive here as native gestures, for which QWidget has no handler to override. A case
// that breaks leaves the event to QWidget; a pinch that was used returns true at once.
bool EditorBubbleOverlay::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::NativeGesture: {
        NORVALE_ASSERT_MAIN_THREAD();
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        const std::optional<EditorBubbleOverlayInput::PinchStep> step = EditorBubbleOverlayInput::pinchStep(*gesture);
        const Point point = toOverlay(gesture->position());
        // An ending step with no gesture open has nothing to close, so it must not open a change
        // of its own.
        if (!step || (!hasGesture() && step->ends)) break;
        // A new pinch must start over the video, but one already framing goes on when the pointer
        // leaves it.
        if (!takesInput(gesture->position()) && !std::holds_alternative<FramingGesture>(m_gesture)) break;
        // Answers false without a bubble, so the next line can rely on bubbleRect() having a
        // value.
        if (!beginFramingInput(point)) break;
        zoomFraming(step->factor, G::anchorInBubble(*bubbleRect(), point));
        // The last step is applied before the change closes, so its zoom belongs to the same undo
        // step.
        if (step->ends) endGesture(QStringLiteral("Frame Camera"));
        event->accept();
        return true;
    }
    case QEvent::WindowDeactivate:
        // Hover shows only in the active window.
        setHovering(false);
        break;
    default: break;
    }
    return QWidget::event(event);
}

// Opens a framing gesture, or joins the one in progress, and answers whether the caller may send
// its steps. On true a model change is open and stays open until endGesture, which is why the
// wheel and pinch handlers call it for each step.
bool EditorBubbleOverlay::beginFramingInput(Point point) {
    const std::optional<Rect> bubble = bubbleRect();
    if (!bubble) return false;
    if (std::holds_alternative<std::monostate>(m_gesture)) {
        // In framing mode the pointer may be outside the bubble; otherwise it has to be over it.
        if (!m_display.isFraming && !bubble->contains(point)) return false;
        m_model.selectBubble();
        m_model.beginBubbleChange();
        m_gesture = FramingGesture{};
        return true;
    }
    // A drag in progress keeps the wheel and the pinch away.
    return std::holds_alternative<FramingGesture>(m_gesture);
}

// Panning, wheel and pinch share the last name. It reads m_gesture, so it must be called before
// endGesture clears it; passing it as endGesture's argument keeps that order.
QString EditorBubbleOverlay::gestureName() const {
    if (std::holds_alternative<G::MoveDrag>(m_gesture)) return QStringLiteral("Move Camera");
    if (std::holds_alternative<ResizeGesture>(m_gesture)) return QStringLiteral("Resize Camera");
    return QStringLiteral("Frame Camera");
}

// The gesture is cleared first, so whatever the model signals while closing the change finds the
// overlay idle.
void EditorBubbleOverlay::endGesture(const QString& actionName) {
    m_gesture = std::monostate{};
    m_model.endBubbleChange(actionName);
}

void EditorBubbleOverlay::leaveFraming() { m_model.endFraming(); }

void EditorBubbleOverlay::mousePressEvent(QMouseEvent* event) {
    NORVALE_ASSERT_MAIN_THREAD();
    // A press during an open gesture is refused, since a second beginBubbleChange would otherwise
    // follow without an end between them. Ignored events go on to the parent widget.
    if (event->button() != Qt::LeftButton || !takesInput(event->position()) || hasGesture()) {
        event->ignore();
        return;
    }
    press(*event, 1);
}

void EditorBubbleOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
    NORVALE_ASSERT_MAIN_THREAD();
    // Qt sends press, release, then this event for the second press of a double click.
    if (event->button() != Qt::LeftButton || !takesInput(event->position()) || hasGesture()) {
        event->ignore();
        return;
    }
    // The first click has already been through press with a count of 1. If it hit the bubble
    // outside framing mode, it opened a move or resize, which its release closed.
    press(*event, 2);
}

// Decides in a fixed order: no bubble, framing mode, a press beside the bubble, a double click,
// then a drag. The branches that start a drag open a model change and set m_gesture, which the
// release uses to close it.
void EditorBubbleOverlay::press(const QMouseEvent& event, int clickCount) {
    const Point point = toOverlay(event.position());
    const std::optional<Rect> bubble = bubbleRect();
    if (!bubble) {
        m_model.deselectBubble();
        return;
    }
    if (m_display.isFraming) {
        // Inside the framing area a single press starts a pan; a double click or a press elsewhere
        // leaves framing mode.
        if (clickCount != 2 && framingArea(*bubble).contains(point)) {
            m_model.beginBubbleChange();
            m_gesture = PanGesture{point};
            setCursor(Qt::ClosedHandCursor);
        } else {
            leaveFraming();
        }
        return;
    }
    if (!bubble->contains(point)) {
        m_model.deselectBubble();
        return;
    }
    // No gesture is set here, so the release that follows is ignored.
    if (clickCount == 2) {
        m_model.beginFraming();
        return;
    }
    // Copied before the calls below, because their signals can run refreshDisplay and replace
    // m_display. The drag has to start from the layout the user pressed on.
    const BubblePlacement placement = *m_display.placement;
    const Rect content = contentRect();
    m_model.selectBubble();
    m_model.beginBubbleChange();
    // Corners are tried first, as they lie within reach of the area that would otherwise start a
    // move.
    if (const std::optional<BubbleGeometry::Anchor> corner = cornerAt(point, *bubble)) {
        m_gesture = ResizeGesture{{*corner, point, *bubble, placement}};
    } else {
        m_gesture = G::beginMove(content, placement, point);
        setCursor(Qt::ClosedHandCursor);
    }
}

void EditorBubbleOverlay::mouseMoveEvent(QMouseEvent* event) {
    NORVALE_ASSERT_MAIN_THREAD();
    const Point point = toOverlay(event->position());
    if (auto* move = std::get_if<G::MoveDrag>(&m_gesture)) {
        const G::MoveStep step = G::moveStep(*move, contentRect(), point);
        if (step.tapsSnap) m_haptics.perform(platform::Haptics::Pattern::alignment);
        // Kept in the drag so that the next step knows which snap it comes from.
        move->snappedTo = step.snappedTo;
        m_model.updateBubbleChange(step.placement);
    } else if (auto* resize = std::get_if<ResizeGesture>(&m_gesture)) {
        // The stored drag is not altered, so each step is worked out from the press point and
        // small errors don't add up.
        m_model.updateBubbleChange(G::resizeStep(resize->drag, contentRect(), point));
    } else if (auto* pan = std::get_if<PanGesture>(&m_gesture)) {
        // x to the right, y downwards.
        const Point delta{point.x - pan->last.x, pan->last.y - point.y};
        // Pans go by increments, so the last point moves on with each event. From (100, 80) to
        // (110, 75) the delta is (10, 5).
        pan->last = point;
        panFraming(delta);
    } else if (!hasGesture()) {
        // Reached without a button held, because the constructor turns mouse tracking on.
        updateCursor(point);
        const std::optional<Rect> bubble = bubbleRect();
        setHovering(isActiveWindow() && takesInput(event->position()) && bubble && bubble->contains(point));
    }
}

void EditorBubbleOverlay::mouseReleaseEvent(QMouseEvent* event) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!hasGesture() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    endGesture(gestureName());
    // Replaces the closed hand of the drag with the shape that fits where the pointer ended up.
    updateCursor(toOverlay(event->position()));
}

void EditorBubbleOverlay::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hidden in the middle of a gesture, the overlay sees no release: the gesture ends here so
    // the model's change does not stay open.
    if (hasGesture()) endGesture(gestureName());
    setHovering(false);
}

void EditorBubbleOverlay::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void EditorBubbleOverlay::wheelEvent(QWheelEvent* event) {
    NORVALE_ASSERT_MAIN_THREAD();
    const Point point = toOverlay(event->position());
    // Lets a scroll that began over the bubble continue after the pointer has left the video.
    const bool framingWheel = std::holds_alternative<FramingGesture>(m_gesture);
    // beginFramingInput can open a model change, so it comes last and runs only once the position
    // has been accepted.
    if ((!takesInput(event->position()) && !framingWheel) || !beginFramingInput(point)) {
        event->ignore();
        return;
    }
    const EditorBubbleOverlayInput::WheelStep step = EditorBubbleOverlayInput::wheelStep(*event);
    if (step.kind == EditorBubbleOverlayInput::WheelStep::Kind::zoom) {
        const std::optional<Rect> bubble = bubbleRect();
        // Without a bubble the zoom is anchored at the middle of the picture.
        zoomFraming(step.factor, bubble ? G::anchorInBubble(*bubble, point) : Point{0.5, 0.5});
    } else {
        panFraming(step.panDelta);
    }
    if (step.ends) endGesture(QStringLiteral("Frame Camera"));
    event->accept();
}

void EditorBubbleOverlay::contextMenuEvent(QContextMenuEvent* event) {
    NORVALE_ASSERT_MAIN_THREAD();
    QMenu* menu = takesInput(event->pos()) && !hasGesture() ? makeMenu(event->pos()) : nullptr;
    if (!menu) {
        event->ignore();
        return;
    }
    // popup returns at once, so the menu has to outlive this call and deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

QMenu* EditorBubbleOverlay::makeMenu(QPointF widgetPoint) {
    NORVALE_ASSERT_MAIN_THREAD();
    const std::optional<Rect> bubble = bubbleRect();
    if (!bubble || !bubble->contains(toOverlay(widgetPoint))) return nullptr;
    // Must come before the entries are made: keyframeToDelete finds nothing while the bubble is
    // unselected, and Delete Keyframe would be greyed out.
    m_model.selectBubble();

    auto* menu = new QMenu(this);
    const QPointer<EditorBubbleOverlay> self(this);
    // Whether an entry is enabled is settled as the menu is built; its work runs on the model when
    // it is chosen.
    auto add = [&](const QString& title, bool enabled, std::function<void(EditorModel&)> run) {
        QAction* action = menu->addAction(title);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, [self, run] {
            if (self) run(self->m_model);
        });
    };
    add(QStringLiteral("Frame Camera"), true, [](EditorModel& model) { model.beginFraming(); });
    add(QStringLiteral("Reset Framing"), m_display.placement && !isDefaultFraming(m_display.placement->framing),
        [](EditorModel& model) { model.resetFraming(); });
    menu->addSeparator();
    add(QStringLiteral("Delete Keyframe"), keyframeToDelete(m_model).has_value(), [](EditorModel& model) {
        // Looked up again on choosing, since the playhead may have moved while the menu was open.
        if (const std::optional<int> index = keyframeToDelete(model)) model.deleteKeyframe(*index);
    });
    add(QStringLiteral("Reset Camera Layout"), m_display.hasEdits, [](EditorModel& model) { model.resetCameraLayout(); });
    return menu;
}

}  // namespace norvale
