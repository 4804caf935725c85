/*
 * Turns application-wide wheel and pinch events into zoom and pan callbacks. The event filter
 * copies each event into a plain input record, checks that it belongs to the timeline, has the
 * stateless interpret choose an action and runs the matching callback. Its return value decides
 * whether Qt delivers the event further. An event left alone is remembered, so that its later
 * deliveries to parent widgets are not interpreted again.
 */
#include "editor/TimelineZoomFilter.h"

#include "platform/desktop/ModalDialogs.h"

#include <QApplication>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace norvale {

TimelineZoomFilter::TimelineZoomFilter(QWidget* timeline, QObject* parent) : QObject(parent), m_timeline(timeline) {
    qApp->installEventFilter(this);
}

TimelineZoomFilter::~TimelineZoomFilter() {
    // qApp is null when the application object was destroyed first.
    if (qApp) qApp->removeEventFilter(this);
}

TimelineScrollAction TimelineZoomFilter::interpret(const TimelineScrollInput& input, bool hasZoom, bool hasPan) {
    using Kind = TimelineScrollAction::Kind;
    const bool precise = !input.pixelDelta.isNull();
    switch (input.type) {
    case TimelineScrollInput::Type::wheel: {
        const double dx = precise ? input.pixelDelta.x() : input.angleDelta.x() / 120.0;
        const double dy = precise ? input.pixelDelta.y() : input.angleDelta.y() / 120.0;
        if (input.command) {
            if (!hasZoom) return {Kind::consume, 0};
            // Undoes natural scrolling, so the same finger or wheel movement zooms the same way
            // under either setting.
            const double v = input.inverted ? -dy : dy;
            // Exponents make equal and opposite movements cancel: one notch up gives 1.2, one down
            // 1/1.2. A precise delta of 10 gives exp(0.1), about 1.105.
            return {Kind::zoom, precise ? std::exp(kPreciseZoomRate * v) : std::pow(kWheelZoomStep, v)};
        }
        // Only the stronger axis pans, and a tie goes to the horizontal one: dx 3 with dy -5 pans
        // by -5.
        const double delta = std::fabs(dx) >= std::fabs(dy) ? dx : dy;
        if (delta == 0 || !hasPan) return {Kind::pass, 0};
        return {Kind::pan, delta * (precise ? 1 : kPointsPerLine)};
    }
    case TimelineScrollInput::Type::pinch:
        if (!hasZoom) return {Kind::consume, 0};
        // Keeps the factor positive: a magnification of -1.5 would give -0.5 and yields 0.01
        // instead.
        return {Kind::zoom, std::max(kMinimumPinchFactor, 1 + input.magnification)};
    case TimelineScrollInput::Type::other:
        break;
    }
    return {Kind::pass, 0};
}

bool TimelineZoomFilter::acts(QObject* watched, const QPointF& globalPosition, QPointF& local) const {
    // An application filter also sees events sent to window objects; the widget test skips those
    // and makes the cast below valid.
    if (!m_timeline || !m_timeline->isVisible() || !watched->isWidgetType()) return false;
    auto* target = static_cast<QWidget*>(watched);
    QWidget* window = m_timeline->window();
    if (target->window() != window) return false;
    // A window-modal dialog on our window (a sheet) takes the window's input.
    if (platform::hasWindowModalDialog(*window)) return false;
    local = m_timeline->mapFromGlobal(globalPosition);
    return m_timeline->rect().contains(local.toPoint());
}

bool TimelineZoomFilter::eventFilter(QObject* watched, QEvent* event) {
    Q_ASSERT_X(QThread::currentThread() == qApp->thread(), Q_FUNC_INFO, "timeline gestures run on the GUI thread");
    TimelineScrollInput input;
    QPointF global;
    quint64 timestamp = 0;
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        input.type = TimelineScrollInput::Type::wheel;
        input.command = wheel->modifiers().testFlag(Qt::ControlModifier);
        input.pixelDelta = wheel->pixelDelta();
        input.angleDelta = wheel->angleDelta();
        input.inverted = wheel->inverted();
        global = wheel->globalPosition();
        timestamp = wheel->timestamp();
    } else if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() != Qt::ZoomNativeGesture) return false;
        input.type = TimelineScrollInput::Type::pinch;
        input.magnification = gesture->value();
        global = gesture->globalPosition();
        timestamp = gesture->timestamp();
    } else {
        return false;
    }
    // The stored pointer is only compared, never dereferenced, since that event may be gone. The
    // timestamp tells apart a new event at the same address.
    if (event == m_passed && timestamp == m_passedTimestamp) return false;
    QPointF local;
    if (!acts(watched, global, local)) return false;
    const TimelineScrollAction action = interpret(input, bool(onZoom), bool(onPan));
    bool taken = false;
    switch (action.kind) {
    case TimelineScrollAction::Kind::pass:
        break;
    case TimelineScrollAction::Kind::consume:
        taken = true;
        break;
    case TimelineScrollAction::Kind::zoom:
        // The callback is set here, because interpret returns zoom only when hasZoom was true; the
        // same holds for pan.
        onZoom(action.amount, local.x());
        taken = true;
        break;
    case TimelineScrollAction::Kind::pan:
        taken = onPan(action.amount);
        break;
    }
    if (!taken) {
        m_passed = event;
        m_passedTimestamp = timestamp;
    }
    return taken;
}

}  // namespace norvale
