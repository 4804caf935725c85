/*
 * Watches the application's native gestures and passes those made over the bubble to its view.
 * eventFilter has classify() reduce an event to a kind, a magnification and a receiving window,
 * then forward() decides with the cursor's position. A pinch is judged once, where it begins:
 * m_routing.ownsPinch holds the answer for its changes and its end, even if the pointer leaves the
 * bubble. A smart zoom has no phases and is judged at its own point.
 */
#include "camera/BubbleGestureForwarder.h"

#include "camera/CameraBubblePanel.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"

#include <QApplication>
#include <QCursor>
#include <QNativeGestureEvent>
#include <QWidget>
#include <QWindow>

namespace norvale {

BubbleGestureForwarder::BubbleGestureForwarder(CameraBubblePanel& panel) : m_panel(panel) {}

BubbleGestureForwarder::~BubbleGestureForwarder() { stop(); }

void BubbleGestureForwarder::start() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_started) return;
    qApp->installEventFilter(this);
    m_started = true;
}

void BubbleGestureForwarder::stop() {
    // The application object may already be gone when the destructor calls this at shutdown.
    if (m_started && qApp) qApp->removeEventFilter(this);
    m_started = false;
    // Without this, changes arriving after a restart could be taken for a pinch whose end was
    // missed.
    m_routing.ownsPinch = false;
}

BubbleGestureForwarder::Classified BubbleGestureForwarder::classify(const QObject* receiver, const QEvent* event) {
    Classified out;
    if (event->type() != QEvent::NativeGesture) return out;
    const auto* gesture = static_cast<const QNativeGestureEvent*>(event);
    // A child widget is traced to its top level. Other receivers, such as a QWindow, stay as they
    // are, which is why forward() compares with both the panel and its window handle.
    if (const auto* widget = qobject_cast<const QWidget*>(receiver)) out.window = widget->window();
    else out.window = receiver;
    switch (gesture->gestureType()) {
    case Qt::SmartZoomNativeGesture: out.kind = PinchKind::smart; break;
    case Qt::BeginNativeGesture: out.kind = PinchKind::began; break;
    case Qt::EndNativeGesture: out.kind = PinchKind::ended; break;
    case Qt::ZoomNativeGesture:
        // Qt reports a pinch between its begin and end events; one outside them has no phase.
        out.kind = PinchKind::changed;
        out.magnification = gesture->value();
        break;
    default: break;
    }
    return out;
}

bool BubbleGestureForwarder::acceptsPinch(QPointF globalPoint) const {
    const CameraBubbleView& view = m_panel.bubbleView();
    if (!m_panel.isVisible() || !view.isInteractive()) return false;
    const std::optional<QRectF> frame = view.bubbleScreenFrame();
    if (!frame || !frame->contains(globalPoint)) return false;
    // The frame test alone would also accept a point where another window covers the bubble.
    return QApplication::topLevelAt(globalPoint.toPoint()) == &m_panel;
}

bool BubbleGestureForwarder::forward(const Classified& event, QPointF globalPoint) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (event.kind == PinchKind::ignored) return false;
    if (event.window == &m_panel || event.window == m_panel.windowHandle()) return false;   // the view has it
    CameraBubbleView& view = m_panel.bubbleView();
    bool handOn = false;
    switch (event.kind) {
    case PinchKind::began:
        // Assigned on each begin, so a pinch that starts elsewhere also clears a flag left by one
        // that never ended.
        m_routing.ownsPinch = acceptsPinch(globalPoint);
        if (!m_routing.ownsPinch) return false;
        platform::logDebug(lcCamera(), QStringLiteral("Pinch on the bubble forwarded from another window"));
        handOn = true;
        break;
    case PinchKind::changed: handOn = m_routing.ownsPinch; break;
    // The exchange clears the flag yet still hands this last event on, so the view learns that its
    // pinch is over.
    case PinchKind::ended: handOn = std::exchange(m_routing.ownsPinch, false); break;
    case PinchKind::unphased: handOn = acceptsPinch(globalPoint); break;
    case PinchKind::smart:
        if (!acceptsPinch(globalPoint)) return false;
        if (view.delegate()) view.delegate()->smartZoomPicture(view.pictureLocation(globalPoint));
        return true;
    case PinchKind::ignored: return false;
    }
    if (!handOn) return false;
    // Begin and end carry a magnification of 0: they change no zoom and serve to mark the phases.
    view.handleMagnification(event.magnification, globalPoint,
                             event.kind == PinchKind::ended || event.kind == PinchKind::unphased);
    return true;
}

bool BubbleGestureForwarder::eventFilter(QObject* watched, QEvent* event) {
    // Qt gives a gesture to the QWindow before the widget inside it; taking widgets only avoids
    // counting it twice.
    if (event->type() != QEvent::NativeGesture || !watched->isWidgetType()) return false;
    const Classified c = classify(watched, event);
    if (c.kind == PinchKind::ignored) return false;
    return forward(c, QCursor::pos());
}

}  // namespace norvale
