// The bubble controller's handling of the user's input: moving with snapping, resizing by a
// corner, zooming and panning the picture, framing mode with its bar and the clicks that end it.

#include "camera/BubbleFramingBarModel.h"
#include "camera/BubbleFramingBarPanel.h"
#include "camera/BubbleScreenSpace.h"
#include "camera/CameraBubbleController.h"
#include "camera/CameraBubblePanel.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"
#include "platform/x11/X11ClickWatch.h"

#include <QApplication>
#include <QSlider>
#include <QMouseEvent>
#include <QWindow>

#include <cmath>

namespace norvale {

using BubbleGeometry::Anchor;
using platform::Point;
using platform::Rect;

namespace {

// Per anchor, the direction in which dragging it grows the bubble (y up).
std::pair<int, int> anchorSigns(Anchor a) {
    switch (a) {
    case Anchor::topLeft: return {-1, 1};
    case Anchor::top: return {0, 1};
    case Anchor::topRight: return {1, 1};
    // An edge has 0 for the direction along it, so sliding the pointer that way does not change
    // the size.
    case Anchor::left: return {-1, 0};
    case Anchor::right: return {1, 0};
    case Anchor::bottomLeft: return {-1, -1};
    case Anchor::bottom: return {0, -1};
    case Anchor::bottomRight: return {1, -1};
    }
    return {0, 0};
}

// How far zoom or centre must be from the default for the reset button to be enabled; smaller
// differences pass as rounding.
constexpr double kChangeEpsilon = 0.0001;

}  // namespace

// The common end of moves, resizes and framing gestures. It sends the change still held back by
// the rate limit, then saves the style, except after a move. Without an open gesture it does
// nothing.
void CameraBubbleController::finishGesture() {
    if (!m_gesture) return;
    const bool wasMove = m_gesture->isMove();
    m_gesture.reset();
    flushPendingChange();
    if (!wasMove) saveStyle();
}

// Starts a move when `anchor` is empty, otherwise a resize by that anchor. The start values stored
// here are what updateGesture measures from.
void CameraBubbleController::beginGesture(std::optional<Anchor> anchor, Point point) {
    NORVALE_ASSERT_MAIN_THREAD();
    // A gesture still open is closed properly first, so its last change is reported and saved
    // before the new one replaces it.
    if (m_gesture) finishGesture();
    finishMoveAnimation(BubbleGeometry::panelFrame(bubbleRect(), m_appearance.shadow));
    if (!anchor) {
        const auto target = BubbleGeometry::nearestSnapTarget(bubbleCenter(), bubbleSide(), m_layout.content, kSnapReach);
        m_gesture = Gesture{Gesture::Move{point, bubbleCenter(), target ? std::optional(target->anchor) : std::nullopt}};
    } else {
        m_gesture = Gesture{Gesture::Resize{*anchor, point, bubbleRect()}};
    }
}

void CameraBubbleController::updateGesture(Point point) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_gesture) return;
    if (auto* move = std::get_if<Gesture::Move>(&m_gesture->value)) {
        // Measured from the start of the drag, not from the last step. Otherwise a snap would
        // swallow small movements, and the bubble could not leave the target by a slow drag.
        Point centre{move->startCenter.x + point.x - move->startPointer.x, move->startCenter.y + point.y - move->startPointer.y};
        centre = BubbleGeometry::clampCenter(centre, bubbleSide(), m_layout.content);
        // Looked up from the clamped centre, so a pointer far outside the content can still snap
        // the bubble to a border target.
        const auto target = BubbleGeometry::nearestSnapTarget(centre, bubbleSide(), m_layout.content, kSnapReach);
        if (target) centre = target->center;   // no haptics on this desktop
        move->snappedTo = target ? std::optional(target->anchor) : std::nullopt;
        m_layout.moveCenter(centre);
    } else if (const auto* resize = std::get_if<Gesture::Resize>(&m_gesture->value)) {
        const Rect& start = resize->startFrame;
        // Each value tells where the bubble sits on that axis: negative at the low edge, positive
        // at the high edge, 0 when free.
        const auto [ex, ey] = BubbleGeometry::edgeSnap(start, m_layout.content);
        const auto [sx, sy] = anchorSigns(resize->corner);
        // A free axis grows on both sides of the centre, so the side must change by twice the drag
        // to keep the corner under the pointer: 10 outwards adds 20. At a snapped edge only the
        // far side moves, and 10 adds 10.
        const double gx = (ex == 0 ? 2 : 1) * sx * (point.x - resize->startPointer.x);
        const double gy = (ey == 0 ? 2 : 1) * sy * (point.y - resize->startPointer.y);
        // The bubble is square, so the axis with the larger change decides, and a tie goes to the
        // horizontal one. With gx 20 and gy -30 the bubble shrinks by 30.
        const double growth = std::fabs(gx) >= std::fabs(gy) ? gx : gy;
        const double s = std::max(0.0, std::min(m_layout.content.width(), m_layout.content.height()));
        // The limits are fractions of the content's shorter side, so the permitted size follows
        // the content.
        const double side = std::clamp(start.width() + growth, BubbleStyle::kMinSize * s, BubbleStyle::kMaxSize * s);
        auto axis = [&](int edge, double lo, double hi, double mid) {
            // Holds the snapped edge in place. For a start from 100 to 300 and a new side of 240,
            // the centre is 220 at the low edge, 180 at the high edge and 200 when free.
            return edge < 0 ? lo + side / 2 : edge > 0 ? hi - side / 2 : mid;
        };
        Point centre{axis(ex, start.minX(), start.maxX(), start.midX()), axis(ey, start.minY(), start.maxY(), start.midY())};
        // Clamped with the new side: growing about a fixed centre can push the bubble over the
        // content's border.
        centre = BubbleGeometry::clampCenter(centre, side, m_layout.content);
        m_layout.setSide(side, centre);
    } else {
        return;
    }
    layoutPanel(false);
    reportChange();
}

void CameraBubbleController::endGesture() {
    NORVALE_ASSERT_MAIN_THREAD();
    finishGesture();
}

void CameraBubbleController::toggleFramingPicture() {
    if (m_isFramingPicture) endFramingPicture();
    else beginFramingPicture();
}

// The stored framing can be an unclamped target and the camera size may have changed since, so
// calculations start from this copy.
BubbleFraming CameraBubbleController::clampedFraming() const { return m_appearance.framing.clamped(m_cameraSize); }

// Zooms by `factor` while the picture point at `around`, given as fractions of the bubble, stays
// where it is. The visible part is a square of e / zoom camera pixels, so the centre shifts by the
// share of the size difference that lies on that side. For 1920 by 1080, zoom 1 to 2 and ax = 1, d
// is 540 and the centre goes from 0.5 to 0.640625: the right edge stays at pixel 1500.
BubbleFraming CameraBubbleController::zoomedFraming(double factor, Point around) const {
    const BubbleFraming current = clampedFraming();
    const double w = m_cameraSize.width, h = m_cameraSize.height;
    // An unusable factor or an unknown camera size leaves the framing as it is and keeps the
    // divisions below valid.
    if (!std::isfinite(factor) || !(factor > 0) || !(w > 0) || !(h > 0)) return current;
    const double e = std::min(w, h);
    // Clamped before the shift is computed. At the zoom limit z1 equals the current zoom, d is 0
    // and the picture does not slide.
    const double z1 = BubbleFraming{factor * current.zoom, current.center}.clamped(m_cameraSize).zoom;
    const double d = e / current.zoom - e / z1;
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.5; };
    double ax = unit(around.x);
    const double ay = unit(around.y);
    // In a mirrored bubble the left of the view shows the right of the camera picture.
    if (m_appearance.mirror) ax = 1 - ax;
    return BubbleFraming{z1, {current.center.x + (ax - 0.5) * d / w, current.center.y + (ay - 0.5) * d / h}}.clamped(m_cameraSize);
}

void CameraBubbleController::zoomPicture(double factor, Point around, bool isFinished) {
    NORVALE_ASSERT_MAIN_THREAD();
    // A move or resize in progress wins; zoom steps arriving meanwhile are dropped.
    if (m_gesture && !m_gesture->isFraming()) return;
    m_gesture = Gesture{Gesture::Framing{}};
    // Stops a running animation where it is, so the step builds on the framing now shown and not
    // on the animation's target.
    dropFramingAnimation();
    applyFraming(zoomedFraming(factor, around));
    if (isFinished) finishGesture();
}

void CameraBubbleController::panPicture(Point delta, bool isFinished) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_gesture && !m_gesture->isFraming()) return;
    m_gesture = Gesture{Gesture::Framing{}};
    dropFramingAnimation();
    BubbleFraming next = clampedFraming();
    const double w = m_cameraSize.width, h = m_cameraSize.height, side = bubbleSide();
    if (side > 0 && w > 0 && h > 0) {
        // Camera pixels per unit of bubble. With a shorter side of 1080, zoom 2 and a bubble side
        // of 270, k is 2, so a drag of 10 shifts the centre by 20 camera pixels.
        const double k = (std::min(w, h) / next.zoom) / side;
        // The centre moves against the drag so that the picture follows the pointer; mirroring
        // turns the horizontal direction round.
        const double dx = m_appearance.mirror ? delta.x : -delta.x;
        next = BubbleFraming{next.zoom, {next.center.x + dx * k / w, next.center.y - delta.y * k / h}}.clamped(m_cameraSize);
    }
    applyFraming(next);
    if (isFinished) finishGesture();
}

void CameraBubbleController::smartZoomPicture(Point at) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_gesture) return;
    const BubbleFraming current = clampedFraming();
    // Toggles between the default framing and twice the zoom about `at`. The margin above 1 lets a
    // zoom that is off by rounding still count as unzoomed.
    if (current.zoom > 1.001) animateFraming(BubbleFraming{});
    else animateFraming(zoomedFraming(2, at));
}

void CameraBubbleController::applyFraming(const BubbleFraming& framing) {
    // An equal framing ends here, with no redraw and no report.
    if (framing == m_appearance.framing) return;
    m_appearance.framing = framing;
    m_panel->bubbleView().update(bubbleSide(), style(), m_cameraSize);
    syncFramingBar();
    reportChange();
}

// Moves the framing to `target` over time, or at once when the bubble is not shown, nothing would
// visibly change or motion is reduced. Both ways end with one flush and one save; the steps
// between only report.
void CameraBubbleController::animateFraming(const BubbleFraming& target) {
    dropFramingAnimation();
    const BubbleFraming from = clampedFraming();
    const BubbleFraming to = target.clamped(m_cameraSize);
    if (m_isShown && m_panel->isVisible() && !(from == to) && !reduceMotion()) {
        // Set only while the animation runs. stopFramingAnimation uses it to tell whether there is
        // anything to finish.
        m_framingTarget = target;
        // The callback may fire late: once m_lifetime is gone the lock fails and `this` is not
        // touched.
        std::weak_ptr<int> alive = m_lifetime;
        m_framingAnimation.run(
            kFramingAnimationSeconds,
            [this, alive, from, to, target](double p) {
                if (!alive.lock()) return;
                if (p < 1) {
                    applyFraming(from.interpolated(to, BubbleAnimation::easeOutCubic(p)));
                } else {
                    m_framingTarget.reset();
                    // The last step stores the target itself, while the steps before it ran
                    // towards the clamped copy.
                    applyFraming(target);
                    flushPendingChange();
                    saveStyle();
                }
            });
        return;
    }
    applyFraming(target);
    flushPendingChange();
    saveStyle();
}

// Abandons the animation at its present framing, for callers about to set another.
// stopFramingAnimation instead jumps to the target and saves it.
void CameraBubbleController::dropFramingAnimation() {
    m_framingAnimation.stop();
    m_framingTarget.reset();
}

void CameraBubbleController::stopFramingAnimation() {
    if (!m_framingTarget) return;
    // A copy, because dropFramingAnimation empties the optional it comes from.
    const BubbleFraming target = *m_framingTarget;
    dropFramingAnimation();
    applyFraming(target);
    flushPendingChange();
    saveStyle();
}

void CameraBubbleController::resetFraming() {
    NORVALE_ASSERT_MAIN_THREAD();
    // A framing gesture gives way to the reset, but a move or resize still open blocks it.
    if (m_gesture && m_gesture->isFraming()) finishGesture();
    if (!m_gesture) animateFraming(BubbleFraming{});
}

void CameraBubbleController::beginFramingPicture() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_isShown || !m_appearance.visible || m_isFramingPicture) return;
    if (m_gesture) finishGesture();
    m_isFramingPicture = true;
    m_keepsFramingRoom = true;
    // Read before the bar is activated below; afterwards the answer would be the bar itself.
    m_keyWindowBeforeFraming = QApplication::activeWindow();
    layoutPanel(false);
    m_panel->bubbleView().setEditing(true);
    syncFramingBar();
    m_framingBarPanel->setLevel(m_panel->level());
    // Placed before it is shown, so it does not appear elsewhere first. It depends on
    // m_isFramingPicture being set already.
    placeFramingBar();
    m_framingBarPanel->show();
    m_framingBarPanel->raise();
    m_framingBarPanel->activateWindow();
    // With the focus on the slider, the arrow keys change the zoom at once.
    m_framingBarPanel->bar().slider()->setFocus();
    installFramingMonitors();
    platform::logInfo(lcCamera(), QStringLiteral("Framing the camera picture"));
}

void CameraBubbleController::endFramingPicture() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_isFramingPicture) return;
    // Cleared first, so a click or key that calls this again during the teardown returns at the
    // check above.
    m_isFramingPicture = false;
    removeFramingMonitors();
    if (m_gesture) finishGesture();
    // An unfinished animation is taken to its target, so leaving framing mode does not keep a
    // halfway picture.
    stopFramingAnimation();
    m_framingBarPanel->hide();
    if (m_keyWindowBeforeFraming && m_keyWindowBeforeFraming->isVisible()) m_keyWindowBeforeFraming->activateWindow();
    m_keyWindowBeforeFraming.clear();
    std::weak_ptr<int> alive = m_lifetime;
    m_panel->bubbleView().setEditing(false, [this, alive] {
        // The extra room is given up only when the view reports back. If framing has begun again
        // by then, the room is still needed and stays.
        if (!alive.lock() || m_isFramingPicture) return;
        m_keepsFramingRoom = false;
        layoutPanel(false);
    });
}

// Pushes the framing into the bar's model, which signals only real changes. The bar does not
// report the resulting slider move back, so no loop arises.
void CameraBubbleController::syncFramingBar() {
    const BubbleFraming f = clampedFraming();
    m_framingBar->setZoom(f.zoom);
    m_framingBar->setCanReset(std::fabs(f.zoom - 1) >= kChangeEpsilon || std::fabs(f.center.x - 0.5) >= kChangeEpsilon ||
                              std::fabs(f.center.y - 0.5) >= kChangeEpsilon);
}

void CameraBubbleController::placeFramingBar() {
    if (!m_isFramingPicture) return;
    const Rect bubble = bubbleRect();
    const auto screens = BubbleScreenSpace::screens();
    // Used when no screen contains the bubble's centre: the first in the list, or an empty
    // rectangle without screens.
    Rect visible = screens.empty() ? Rect{} : screens.front().visibleFrame;
    for (const auto& s : screens) {
        if (s.frame.contains(bubble.center())) {
            visible = s.visibleFrame;
            break;
        }
    }
    const QSize barSize = m_framingBarPanel->size();
    const Rect frame = BubbleGeometry::framingBarFrame({double(barSize.width()), double(barSize.height())}, bubble, visible);
    // The frame is worked out with y up; only after the conversion is its top-left corner the
    // position that Qt's move() expects.
    const QPointF origin = BubbleScreenSpace::toQt(frame).topLeft();
    const QPoint p(int(std::lround(origin.x())), int(std::lround(origin.y())));
    if (m_framingBarPanel->pos() != p) m_framingBarPanel->move(p);
}

// Two sources together cover clicks outside: the application filter for our windows and the click
// watch for other clients. The checks on both make a repeated call harmless.
void CameraBubbleController::installFramingMonitors() {
    // Clicks in our own windows reach the application's event filter.
    if (!m_filtersClicks) {
        qApp->installEventFilter(this);
        m_filtersClicks = true;
    }
    // Clicks on other clients' windows: raw presses, with the top-level window under the pointer.
    if (m_watchesOtherClients && !m_clickWatch) {
        std::weak_ptr<int> alive = m_lifetime;
        m_clickWatch = platform::X11ClickWatch::open([this, alive](uint32_t topLevel) {
            if (!alive.lock() || !m_isFramingPicture) return;
            // A widget without a native window has no handle and cannot match; asking the handle
            // avoids creating a window just to compare.
            const auto ours = [topLevel](QWidget* w) { return w->windowHandle() && w->windowHandle()->winId() == topLevel; };
            if (ours(m_panel.get()) || ours(m_framingBarPanel.get())) return;
            // Our other windows report their own clicks through the event filter.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && ours(w)) return;
            endFramingPicture();
        });
    }
}

void CameraBubbleController::removeFramingMonitors() {
    if (m_filtersClicks && qApp) qApp->removeEventFilter(this);
    m_filtersClicks = false;
    m_clickWatch.reset();
}

bool CameraBubbleController::eventFilter(QObject* watched, QEvent* event) {
    if (m_isFramingPicture && event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        // Taken from the top level, so a press on the slider or a button counts as one on the
        // bar's panel and does not end framing.
        QWidget* window = static_cast<QWidget*>(watched)->window();
        if (window != m_panel.get() && window != m_framingBarPanel.get()) endFramingPicture();
    }
    return false;   // passed on unchanged
}

void CameraBubbleController::wireFramingBar() {
    std::weak_ptr<int> alive = m_lifetime;
    // Wraps a member function so that a call arriving after the controller's lifetime token has
    // gone does nothing.
    auto guarded = [this, alive](auto f) {
        return [this, alive, f](auto... args) {
            if (alive.lock()) (this->*f)(args...);
        };
    };
    m_framingBarPanel->onFinish = guarded(&CameraBubbleController::endFramingPicture);
    m_framingBar->onDone = guarded(&CameraBubbleController::endFramingPicture);
    m_framingBar->onReset = guarded(&CameraBubbleController::resetFraming);
    m_framingBar->onZoom = [this, alive](double z) {
        if (alive.lock()) setFramingZoom(z);
    };
    m_framingBar->onZoomEditingChanged = [this, alive](bool editing) {
        if (alive.lock()) framingZoomEditingChanged(editing);
    };
}

// Takes an absolute zoom from the slider, such as 1.5 for step 150, and keeps the centre as far as
// clamping permits. The gesture stays open so that the values of one drag are saved together when
// it ends.
void CameraBubbleController::setFramingZoom(double zoom) {
    const BubbleFraming current = clampedFraming();
    if (!std::isfinite(zoom) || !(current.zoom > 0) || (m_gesture && !m_gesture->isFraming())) return;
    m_gesture = Gesture{Gesture::Framing{}};
    dropFramingAnimation();
    const BubbleFraming next = BubbleFraming{zoom, current.center}.clamped(m_cameraSize);
    // Also stops the echo: a slider value that leads to the stored framing causes no redraw or
    // report.
    if (next == m_appearance.framing) return;
    m_appearance.framing = next;
    m_panel->bubbleView().update(bubbleSide(), style(), m_cameraSize);
    syncFramingBar();
    reportChange();
}

void CameraBubbleController::framingZoomEditingChanged(bool editing) {
    // The start of a drag needs no work here, since setFramingZoom opens the gesture with the
    // first value. The release flushes and saves.
    if (!editing && m_gesture) finishGesture();
}

// MARK: accessibility actions

std::vector<CameraBubbleView::AccessibilityAction> CameraBubbleController::makeAccessibilityActions() {
    // Each action carries this token, so one invoked after the controller is gone does nothing.
    std::weak_ptr<int> alive = m_lifetime;
    auto action = [alive](const char* name, std::function<void()> run) {
        return CameraBubbleView::AccessibilityAction{QString::fromUtf8(name), [alive, run = std::move(run)] {
                                                         if (alive.lock()) run();
                                                     }};
    };
    // The zoom factors are reciprocal, 1.25 × 0.8 = 1, so a step in and a step out cancel unless
    // one of them is clamped.
    return {
        action("Move to top-left corner", [this] { moveToCorner(Anchor::topLeft); }),
        action("Move to top-right corner", [this] { moveToCorner(Anchor::topRight); }),
        action("Move to bottom-left corner", [this] { moveToCorner(Anchor::bottomLeft); }),
        action("Move to bottom-right corner", [this] { moveToCorner(Anchor::bottomRight); }),
        action("Make bigger", [this] { resizeBy(0.04); }),
        action("Make smaller", [this] { resizeBy(-0.04); }),
        action("Frame camera", [this] { beginFramingPicture(); }),
        action("Zoom camera in", [this] { stepZoom(1.25); }),
        action("Zoom camera out", [this] { stepZoom(0.8); }),
        action("Reset camera framing", [this] { resetFraming(); }),
    };
}

void CameraBubbleController::moveToCorner(Anchor anchor) {
    for (const auto& t : BubbleGeometry::snapTargets(bubbleSide(), m_layout.content)) {
        // If no snap target has this anchor, the loop ends and the bubble stays put.
        if (t.anchor != anchor) continue;
        m_layout.moveCenter(t.center);
        layoutPanel(true);
        reportChange();
        // No gesture end follows to flush the change, so it is sent at once. As with a dragged
        // move, the style is not saved.
        flushPendingChange();
        return;
    }
}

void CameraBubbleController::resizeBy(double delta) {
    // Adds to the layout's relative size, not to a side in pixels.
    m_layout.setSize(m_layout.size + delta);
    layoutPanel(false);
    reportChange();
    flushPendingChange();
    saveStyle();
}

// Zooms about the present centre as a complete gesture, opened and finished in one call: zoom 2
// with factor 1.25 gives 2.5 before clamping.
void CameraBubbleController::stepZoom(double factor) {
    if (m_gesture && !m_gesture->isFraming()) return;
    m_gesture = Gesture{Gesture::Framing{}};
    dropFramingAnimation();
    BubbleFraming next = clampedFraming();
    if (std::isfinite(factor) && factor > 0 && m_cameraSize.width > 0 && m_cameraSize.height > 0)
        next = BubbleFraming{factor * next.zoom, next.center}.clamped(m_cameraSize);
    applyFraming(next);
    // Reached even when the framing did not change, so the gesture opened above never stays open.
    finishGesture();
}

}  // namespace norvale
