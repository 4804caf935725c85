#pragma once
// Zooms and pans the timeline from the application's wheel and pinch events while the pointer
// is over the timeline widget, in its window, with no window-modal dialog open there. Ctrl-wheel
// and pinches zoom about the pointer and are always taken; a plain wheel pans, and a pan the
// callback declines goes on to whatever is under the pointer. Installed on the application;
// GUI thread.

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <functional>

class QEvent;

namespace norvale {

// One scroll or pinch event, as the filter reads it.
struct TimelineScrollInput {
    enum class Type { wheel, pinch, other };
    Type type = Type::other;
    bool command = false;        // Ctrl held
    QPointF pixelDelta;          // non-null: precise (touchpad) deltas
    QPoint angleDelta;           // eighths of a degree; 120 per line
    bool inverted = false;       // natural scrolling
    double magnification = 0;    // pinch: the change of scale
};

struct TimelineScrollAction {
    enum class Kind { pass, pan, zoom, consume };
    Kind kind = Kind::pass;
    double amount = 0;   // pan: points; zoom: factor
    friend bool operator==(const TimelineScrollAction&, const TimelineScrollAction&) = default;
};

class TimelineZoomFilter final : public QObject {
public:
    // Pans by 10 points per line of a wheel that has no precise deltas.
    static constexpr double kPointsPerLine = 10;
    static constexpr double kWheelZoomStep = 1.2;
    static constexpr double kPreciseZoomRate = 0.01;
    static constexpr double kMinimumPinchFactor = 0.01;

    // `timeline` is not owned; the filter stops acting once it is gone.
    explicit TimelineZoomFilter(QWidget* timeline, QObject* parent = nullptr);
    ~TimelineZoomFilter() override;

    // Factor and the pointer's x in the timeline.
    std::function<void(double factor, double x)> onZoom;
    // Points (positive: content moves right, as a scroll up or left does); answers whether it
    // moved the timeline.
    std::function<bool(double delta)> onPan;

    static TimelineScrollAction interpret(const TimelineScrollInput& input, bool hasZoom, bool hasPan);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool acts(QObject* watched, const QPointF& globalPosition, QPointF& local) const;

    QPointer<QWidget> m_timeline;
    // The event last passed on: the same event comes by again for each parent it propagates to.
    const QEvent* m_passed = nullptr;
    quint64 m_passedTimestamp = 0;
};

}  // namespace norvale
