#pragma once
// Hands pinches made over the camera bubble to its view when they reach another of our
// windows. X11 sends pointer input to the window under the pointer whatever has the focus, so
// pinches over the bubble reach the bubble itself; what is left to route are gestures that
// another of our windows received while the pointer was over the bubble. An application event
// filter classifies each native gesture and forwards it; no watch over other clients is needed
// or installed. GUI thread only.

#include <QObject>
#include <QPointF>

namespace norvale {

class CameraBubblePanel;

struct BubbleGestureRouting {
    bool ownsPinch = false;   // the pinch in progress began over the bubble
    friend bool operator==(const BubbleGestureRouting&, const BubbleGestureRouting&) = default;
};

class BubbleGestureForwarder final : public QObject {
    Q_OBJECT
public:
    enum class PinchKind { began, changed, ended, unphased, smart, ignored };
    struct Classified {
        PinchKind kind = PinchKind::ignored;
        double magnification = 0;      // magnify events only
        const QObject* window = nullptr;   // the top-level widget or window that received it
    };

    // `panel` outlives the forwarder.
    explicit BubbleGestureForwarder(CameraBubblePanel& panel);
    ~BubbleGestureForwarder() override;

    // Installs the event filter (again is harmless); stop() removes it and forgets a pinch.
    void start();
    void stop();
    bool isStarted() const { return m_started; }
    const BubbleGestureRouting& routing() const { return m_routing; }

    static Classified classify(const QObject* receiver, const QEvent* event);
    // Routes one classified event with the pointer at `globalPoint` (Qt coordinates); returns
    // whether the bubble took it.
    bool forward(const Classified& event, QPointF globalPoint);
    // Whether a point is over the shown, interactive bubble and it is the topmost window there.
    bool acceptsPinch(QPointF globalPoint) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CameraBubblePanel& m_panel;   // not owned
    BubbleGestureRouting m_routing;
    bool m_started = false;
};

}  // namespace norvale
