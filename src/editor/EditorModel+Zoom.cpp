// The timeline's zoomed window: the menu commands, the gestures and the playhead's paging.

#include "editor/EditorModel.h"

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

// Rejects NaN, infinity, zero and negative lengths, which the window arithmetic below can't use.
bool isValidDuration(double d) { return std::isfinite(d) && d > 0; }

// At zoom d the window is d / d = 1 second wide, so the limit for a 90-second take is 90. Takes
// under a second and unusable durations get 1, which rules out zooming in.
double maximumZoom(double d) { return isValidDuration(d) && d >= 1 ? d : 1; }

// The latest start is the one whose window ends with the take. With d = 60 and zoom 4 the window
// is 15 seconds, so a start of 50 becomes 45 and -3 becomes 0.
double clampedStart(double start, double d, double zoom) { return std::min(std::max(0.0, d - d / zoom), std::max(0.0, start)); }

}  // namespace

bool EditorModel::isPlayheadVisible() const {
    if (!m_playhead->isNumeric()) return false;
    const double p = m_playhead->seconds();
    const ClosedRange visible = m_timelineViewport->visibleRange(durationSeconds());
    return visible.lower <= p && p <= visible.upper;
}

bool EditorModel::canZoomTimelineIn() const {
    return isEditable() && m_timelineViewport->zoom < maximumZoom(durationSeconds());
}

bool EditorModel::zoomTimelineIn() {
    if (!canZoomTimelineIn()) return false;
    const double d = durationSeconds();
    const ClosedRange visible = m_timelineViewport->visibleRange(d);
    // A playhead in view anchors the zoom; otherwise the middle of the window does, so a playhead
    // elsewhere doesn't pull the view towards it.
    const double anchor = isPlayheadVisible() ? m_playhead->seconds() : (visible.lower + visible.upper) / 2;
    TimelineViewport viewport = *m_timelineViewport;
    viewport.zoomBy(2, anchor, d);
    setTimelineViewport(viewport);
    return true;
}

bool EditorModel::zoomTimelineOut() {
    if (!isEditable() || m_timelineViewport->zoom <= 1) return false;
    const double d = durationSeconds();
    const ClosedRange visible = m_timelineViewport->visibleRange(d);
    const double anchor = isPlayheadVisible() ? m_playhead->seconds() : (visible.lower + visible.upper) / 2;
    TimelineViewport viewport = *m_timelineViewport;
    viewport.zoomBy(0.5, anchor, d);
    setTimelineViewport(viewport);
    return true;
}

bool EditorModel::zoomTimelineToFit() {
    if (!isEditable() || m_timelineViewport->zoom <= 1) return false;
    setTimelineViewport(TimelineViewport{1, 0});
    return true;
}

void EditorModel::zoomTimeline(double factor, double anchorSeconds) {
    if (!isEditable()) return;
    TimelineViewport viewport = *m_timelineViewport;
    viewport.zoomBy(factor, anchorSeconds, durationSeconds());
    setTimelineViewport(viewport);
}

bool EditorModel::scrollTimeline(double deltaSeconds) {
    if (!isEditable() || m_timelineViewport->zoom <= 1) return false;
    const double d = durationSeconds();
    // An unusable delta or duration moves nothing, yet the call still answers true.
    if (std::isfinite(deltaSeconds) && isValidDuration(d)) {
        const double lo = m_timelineViewport->visibleRange(d).lower;
        TimelineViewport viewport = *m_timelineViewport;
        viewport.start = clampedStart(lo + deltaSeconds, d, viewport.zoom);
        setTimelineViewport(viewport);
    }
    return true;
}

// Zoom 1 needs no special case: the latest start is then d - d = 0, so every finite request lands
// on 0.
void EditorModel::scrollTimelineTo(double startSeconds) {
    const double d = durationSeconds();
    if (!isEditable() || !std::isfinite(startSeconds) || !isValidDuration(d)) return;
    TimelineViewport viewport = *m_timelineViewport;
    viewport.start = clampedStart(startSeconds, d, viewport.zoom);
    setTimelineViewport(viewport);
}

void EditorModel::revealPlayhead() {
    if (m_timelineViewport->zoom <= 1) return;
    const double d = durationSeconds();
    // NaN stands for a playhead without a time; the isfinite test below then leaves the window
    // alone.
    const double p = m_playhead->isNumeric() ? m_playhead->seconds() : NAN;
    const ClosedRange visible = m_timelineViewport->visibleRange(d);
    if (!std::isfinite(p) || (visible.lower <= p && p <= visible.upper)) return;
    // Off the right edge the next page begins at the playhead; off the left it ends there.
    const double start = p > visible.upper ? p : p - (visible.upper - visible.lower);
    if (!std::isfinite(start) || !isValidDuration(d)) return;
    TimelineViewport viewport = *m_timelineViewport;
    // In 60 seconds at zoom 4, with 0 to 15 showing, a playhead at 16 starts the page at 16, while
    // one at 50 is clamped to 45 and still in view. With 30 to 45 showing, a playhead at 29 gives
    // a start of 14.
    viewport.start = clampedStart(start, d, viewport.zoom);
    setTimelineViewport(viewport);
}

}  // namespace norvale
