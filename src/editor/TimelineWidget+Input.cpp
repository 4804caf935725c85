// Presses on the timeline: hit tested front to back, each owned by one item until release,
// every change made through the model's operations.

#include "editor/EditorModel.h"
#include "session/BubbleEdits.h"
#include "editor/TimelineVolumeLine.h"
#include "editor/TimelineWidget.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>

#include <cmath>

namespace norvale {

using platform::MediaTime;

namespace {

double secondsOf(const MediaTime& t) { return t.isNumeric() ? t.seconds() : 0; }

// A lanes drag shorter than this is a click; so is a diamond's.
constexpr double kClickSlop = 3;
constexpr double kSnapTolerance = 6;

}  // namespace

// The order of the tests settles overlaps. The small handles come before the ruler and the lanes,
// which would otherwise take their presses, and the end trim comes before the start trim, so it
// wins when both lie at the same place.
TimelineWidget::Hit TimelineWidget::hitTest(const QPointF& point) const {
    const TimelineLayout layout = timelineLayout();
    const TimelineGeometry geometry = timelineGeometry();
    const EditDecisionList& edits = m_model.edits();
    if (layout.endTrimHandle(geometry.x(secondsOf(edits.trimOut))).contains(point)) return {Item::trimEnd};
    if (layout.startTrimHandle(geometry.x(secondsOf(edits.trimIn))).contains(point)) return {Item::trimStart};
    if (layout.hasCamera) {
        if (const std::optional<BubbleEdits> keyframes = shownKeyframes()) {
            // Runs backwards so that the later of two overlapping diamonds gets the press.
            for (int i = int(keyframes->keyframes.size()) - 1; i >= 0; --i) {
                const double x = geometry.x(keyframes->keyframes[size_t(i)].t);
                // Diamonds scrolled out of the strip cannot be hit. With width 500 and inset 10,
                // positions from 9.5 to 490.5 remain; the half point allows for one exactly on the
                // edge.
                if (x < geometry.inset - 0.5 || x > geometry.width - geometry.inset + 0.5) continue;
                if (layout.diamond(x).contains(point)) return {Item::diamond, i};
            }
        }
    }
    if (const std::optional<VolumeHandle> handle = volumeHandle(geometry)) {
        const double y = TimelineVolumeLine::y(handle->gain, TimelineLayout::kWaveformHeight);
        if (layout.volumeHandle(handle->a, handle->b, y).contains(point)) return {Item::volumeHandle};
    }
    if (showsScroller() && layout.scroller(geometry.inset).contains(point)) return {Item::scroller};
    if (layout.ruler().contains(point)) return {Item::ruler};
    if (layout.lanes().contains(point)) return {Item::lanes};
    return {};
}

void TimelineWidget::mousePressEvent(QMouseEvent* event) {
    // One press at a time: a second left press while one is held is ignored, so it cannot replace
    // the item being dragged.
    if (event->button() != Qt::LeftButton || m_press) {
        event->ignore();
        return;
    }
    const QPointF position = event->position();
    const Hit hit = hitTest(position);
    if (hit.item == Item::none) {
        event->ignore();
        return;
    }
    const TimelineGeometry geometry = timelineGeometry();
    Press press;
    press.hit = hit;
    press.start = position;
    switch (hit.item) {
    case Item::trimStart:
        // Stores the edge's own position, not the pointer's, so grabbing a handle off centre does
        // not make it jump. An edge at 100 pressed at 104 and dragged to 114 lands on 110.
        press.dragStartX = geometry.x(secondsOf(m_model.edits().trimIn));
        break;
    case Item::trimEnd:
        press.dragStartX = geometry.x(secondsOf(m_model.edits().trimOut));
        break;
    case Item::diamond:
        if (const std::optional<BubbleEdits> keyframes = shownKeyframes())
            press.dragStartX = geometry.x(keyframes->keyframes[size_t(hit.index)].t);
        break;
    case Item::scroller:
        // The scroller's measures are frozen at the press, so the scale from points to seconds
        // stays fixed while the view moves.
        press.scroller = TimelineScrollerLayout(geometry);
        break;
    default:
        break;
    }
    // Must be set before the call below, or mouseMoveEvent() would take this for plain hovering.
    m_press = press;
    event->accept();
    // Drags that begin at a distance of zero act on the press itself.
    mouseMoveEvent(event);
}

void TimelineWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPointF position = event->position();
    if (!m_press) {
        updateCursorAndHover(position);
        return;
    }
    Press& press = *m_press;
    // Distances are totals from the press, not steps since the last move, so the cases below add
    // them to values captured at the start.
    const double tx = position.x() - press.start.x();
    const double ty = position.y() - press.start.y();
    const TimelineGeometry geometry = timelineGeometry();
    switch (press.hit.item) {
    case Item::lanes: {
        if (m_hoverTime || m_isSelecting) {
            if (timelineLayout().lanes().contains(position)) setHoverTime(geometry.time(position.x()));
            else setHoverTime(std::nullopt);
        }
        // Once a selection has begun, moving back within the slop does not end it; m_isSelecting
        // latches until release.
        if (!m_isSelecting && std::fabs(tx) < kClickSlop) break;
        if (!m_isSelecting) {
            m_isSelecting = true;
            refreshHoveredRegion();
        }
        const EditDecisionList& edits = m_model.edits();
        // Both ends of the selection can snap to the trim points and to the edges of the regions.
        std::vector<MediaTime> snaps{edits.trimIn, edits.trimOut};
        for (const TimelineRegion& region : TimelineRegion::regions(edits)) {
            snaps.push_back(region.range.start);
            snaps.push_back(region.range.end());
        }
        const MediaTime start = geometry.snapped(geometry.time(press.start.x()), snaps, kSnapTolerance);
        const MediaTime end = geometry.snapped(geometry.time(position.x()), snaps, kSnapTolerance);
        m_model.setSelection(start, end);
        m_model.beginScrub();
        m_model.seek(end);
        break;
    }
    case Item::ruler:
        m_model.beginScrub();
        m_model.seek(geometry.time(position.x()));
        break;
    case Item::trimStart:
    case Item::trimEnd: {
        // The moved flag latches after the first full point, and release ends a trim only if it is
        // set, so a plain click on a handle changes nothing.
        if (!press.moved && std::hypot(tx, ty) < 1) break;
        press.moved = true;
        const TrimEdge edge = press.hit.item == Item::trimStart ? TrimEdge::start : TrimEdge::end;
        const MediaTime time = geometry.time(press.dragStartX + tx);
        // True until the model takes up the drag, so the shuttle is stopped before the first trim
        // update.
        if (!m_model.isTrimDragging()) {
            m_model.stopShuttle();
            refreshHoveredRegion();
        }
        m_model.updateTrimDrag(edge, time);
        // Previews the frame at the edge being moved: the last kept frame for the end, the in
        // point for the start.
        if (m_model.isTrimDragging())
            m_model.seek(edge == TrimEdge::end ? m_model.lastFrameTime() : m_model.edits().trimIn);
        break;
    }
    case Item::diamond: {
        if (!m_model.keyframeDragIndex() && std::fabs(tx) < kClickSlop) break;
        m_model.beginKeyframeDrag(press.hit.index, geometry.time(press.dragStartX + tx));
        refreshHoveredRegion();
        update();
        break;
    }
    case Item::volumeHandle: {
        // Captured once, because the handle's gain changes with the drag. Reading it again would
        // add the total distance to a gain that already includes it.
        if (!press.gainCaptured) {
            const std::optional<VolumeHandle> handle = volumeHandle(geometry);
            press.dragStartGain = handle ? handle->gain : 1.0f;
            press.gainCaptured = true;
        }
        m_model.updateVolumeDrag(TimelineVolumeLine::dragged(press.dragStartGain, ty, TimelineLayout::kWaveformHeight));
        break;
    }
    case Item::scroller: {
        const TimelineScrollerLayout& metrics = press.scroller;
        if (!press.scrollerStart) {
            const double startX = press.start.x() - geometry.inset;
            // A press beside the knob first centres the knob on the pointer. At 200 points with a
            // knob 40 wide and 0.1 s per point, the view starts at (200 - 20) * 0.1 = 18 s.
            if (startX < metrics.knobX || startX > metrics.knobX + metrics.knobWidth)
                m_model.scrollTimelineTo((startX - metrics.knobWidth / 2) * metrics.secondsPerPoint);
            // Read back from the model after any jump, so the drag continues from where the view
            // really is.
            press.scrollerStart =
                m_model.timelineViewport().visibleRange(m_model.edits().duration.seconds()).lower;
        }
        m_model.scrollTimelineTo(*press.scrollerStart + tx * metrics.secondsPerPoint);
        break;
    }
    case Item::none:
        break;
    }
    event->accept();
}

void TimelineWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_press) {
        event->ignore();
        return;
    }
    // Copied and cleared before the model is called, so what follows sees no press in progress.
    const Press press = *m_press;
    m_press.reset();
    const QPointF position = event->position();
    const TimelineGeometry geometry = timelineGeometry();
    switch (press.hit.item) {
    case Item::lanes:
        // Without a selection drag this was a click, which picks the speed range at that time
        // instead.
        if (m_isSelecting) {
            m_isSelecting = false;
            m_model.endScrub();
        } else {
            m_model.selectSpeedRange(geometry.time(position.x()));
        }
        break;
    case Item::ruler:
        m_model.endScrub();
        break;
    case Item::trimStart:
    case Item::trimEnd:
        if (press.moved) m_model.endTrimDrag(press.hit.item == Item::trimStart ? TrimEdge::start : TrimEdge::end);
        break;
    case Item::diamond:
        // No drag index means the pointer stayed within the slop, so the click moves the playhead
        // to the keyframe.
        if (!m_model.keyframeDragIndex()) {
            m_model.seekToKeyframe(press.hit.index);
        } else {
            m_model.clearKeyframeDrag();
            m_model.endBubbleChange(QStringLiteral("Move Keyframe"));
        }
        update();
        break;
    case Item::volumeHandle:
        // Needs no check for movement: the press itself already sent one volume update through
        // mouseMoveEvent().
        m_model.endVolumeDrag();
        break;
    case Item::scroller:
    case Item::none:
        break;
    }
    event->accept();
    // Moves made during a press skip the cursor and hover update, so both are brought up to date
    // here.
    updateCursorAndHover(position);
    refreshHoveredRegion();
}

void TimelineWidget::updateCursorAndHover(const QPointF& position) {
    const TimelineLayout layout = timelineLayout();
    if (layout.lanes().contains(position) && rect().contains(position.toPoint()))
        setHoverTime(timelineGeometry().time(position.x()));
    else
        setHoverTime(std::nullopt);
    const Hit hit = hitTest(position);
    if (hit.item == Item::trimStart || hit.item == Item::trimEnd)
        setCursor(Qt::SplitHCursor);
    else if (hit.item == Item::volumeHandle)
        setCursor(Qt::SplitVCursor);
    else
        unsetCursor();
}

void TimelineWidget::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // While a button is held, hover is left to mouseMoveEvent(), even outside the widget.
    if (m_press) return;
    // The region button is a child: entering it leaves the timeline but keeps the hover.
    if (m_regionButton->isVisible() && m_regionButton->geometry().contains(mapFromGlobal(QCursor::pos()))) return;
    setHoverTime(std::nullopt);
}

void TimelineWidget::contextMenuEvent(QContextMenuEvent* event) {
    // Only diamonds have a menu; elsewhere the event is ignored and passes to the parent.
    const Hit hit = hitTest(event->pos());
    if (hit.item != Item::diamond) {
        event->ignore();
        return;
    }
    QMenu menu(this);
    // Copied so the action deletes the diamond that was under the pointer when the menu opened.
    const int index = hit.index;
    menu.addAction(QStringLiteral("Delete Keyframe"), this, [this, index] { m_model.deleteKeyframe(index); });
    QAction* reset = menu.addAction(QStringLiteral("Reset Camera Layout"), this, [this] { m_model.resetCameraLayout(); });
    // Nothing to reset without a camera track that has edits; the track is tested before it is
    // dereferenced.
    reset->setEnabled(m_model.bubbleTrack() && m_model.bubbleTrack()->edits.has_value());
    menu.exec(event->globalPos());
}

}  // namespace norvale
