// The timeline's layers, back to front: ruler; thumbnails, camera lane, noise markers and
// waveform; volume line; regions; camera keyframes; selection; trim handles; playhead; and the
// scroll bar in the lower margin while zoomed. Each skips what misses the exposed rect.

#include "editor/EditorModel.h"
#include "session/BubbleEdits.h"
#include "editor/TimelineTracks.h"
#include "editor/TimelineVolumeLine.h"
#include "editor/TimelineWidget.h"
#include "session/Formatters.h"
#include "session/SpeedRange.h"

#include <QImage>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>

namespace norvale {

using platform::MediaTime;
using Role = TimelinePalette::Role;
using Element = TimelinePalette::Element;

namespace {

// A time that isn't numeric counts as 0 seconds, so the x positions worked out from it remain
// ordinary numbers.
double secondsOf(const MediaTime& t) { return t.isNumeric() ? t.seconds() : 0; }

// The size is set in pixels and replaces whatever size the base font has; family and style carry
// over from it.
QFont caption2(const QFont& base, QFont::Weight weight) {
    QFont font = base;
    font.setPixelSize(11);
    font.setWeight(weight);
    return font;
}

// The lane less the inset at both ends. A widget narrower than two insets gives a width of 0, not
// a negative one, so a clip to it is empty.
QRectF innerStrip(const TimelineGeometry& g, const QRectF& lane) {
    return {g.inset, lane.top(), std::max(0.0, g.width - 2 * g.inset), lane.height()};
}

// A span of x cut down to a little beyond the inner strip, whose clip hides the rest: shapes far
// wider than the widget (a zoomed-in recording) cost their whole width to fill.
std::pair<double, double> nearStrip(const TimelineGeometry& g, double x0, double x1, double margin) {
    // With an inset of 10, a width of 300 and a margin of 8, a span from -5000 to 9000 becomes 2
    // to 298. A span wholly outside comes back with its first value above its second, so callers
    // must clamp the width to 0 before building a rectangle.
    return {std::max(x0, g.inset - margin), std::min(x1, g.width - g.inset + margin)};
}

// The recording's whole extent in a lane (its rounded ends only where they can show).
QPainterPath trackPath(const TimelineGeometry& g, const QRectF& lane) {
    // The margin of 8 exceeds the corner radius of 6: where an end has been cut short, its
    // rounding falls outside the strip and the caller's clip hides it, so the track seems to run
    // on. Callers must therefore clip to innerStrip.
    const auto [x0, x1] = nearStrip(g, g.x(0), g.x(g.durationSeconds()), 8);
    QPainterPath path;
    path.addRoundedRect(QRectF(x0, lane.top(), std::max(0.0, x1 - x0), lane.height()), 6, 6);
    return path;
}

// The part of the exposed rect's columns a span touches.
bool meetsColumns(double a, double b, const QRectF& exposed) { return b >= exposed.left() - 1 && a <= exposed.right() + 1; }

// Fills under two columns wide that span a whole band of rows, gathered in one row of pixels and
// stretched over the band in a single draw. A long take at zoom 1 has a thousand such regions;
// painted one by one, each tall translucent fill is handed to the raster thread pool and back,
// which costs far more than the few pixels it covers. The row is painted with the same calls
// and hints as the band would be, so each column ends up with the same colour.
class NarrowFills {
public:
    // The row's left end is floored to a whole coordinate and its width is rounded up in device
    // pixels. Left 10.4, right 50.2 and a ratio of 2 give m_left 10 and (51 - 10) * 2 = 82 pixels.
    NarrowFills(const QRectF& band, double left, double right, qreal ratio)
        : m_band(band), m_left(std::floor(left)), m_ratio(ratio) {
        const int width = int(std::ceil((std::ceil(right) - m_left) * ratio));
        // Leaves m_row null, which turns fill and paint into no-ops.
        if (width <= 0 || band.height() <= 0) return;
        m_row = QImage(width, 1, QImage::Format_ARGB32_Premultiplied);
        m_row.setDevicePixelRatio(ratio);
        // A new QImage holds uninitialised memory, and columns without a fill must leave the band
        // as it is.
        m_row.fill(Qt::transparent);
    }

    // Takes x in the widget's coordinates. The painter opens at the first fill, so a paint without
    // narrow regions pays nothing for it, and its being active also tells paint() that there is
    // something to draw.
    void fill(double x0, double x1, const QColor& colour, bool antialiased) {
        if (m_row.isNull()) return;
        if (!m_painter.isActive()) {
            m_painter.begin(&m_row);
            m_painter.translate(-m_left, 0);
        }
        // Set on every call, as the callers differ: volume tints ask for smoothing, cut and speed
        // fills do not.
        m_painter.setRenderHint(QPainter::Antialiasing, antialiased);
        m_painter.fillRect(QRectF(x0, 0, x1 - x0, 1), colour);
    }

    // Stretches the row over the band; nothing when no fill was made.
    void paint(QPainter& p) {
        // Call it once, after the last fill. The row is not cleared here, so fills made afterwards
        // would join the earlier ones. Its painter is ended first, so that the image is complete
        // before it is read.
        if (!m_painter.isActive()) return;
        m_painter.end();
        p.save();
        // The stretch is vertical, and with smoothing off a column's colour doesn't bleed into its
        // neighbours.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // Dividing by the ratio turns device pixels back into widget coordinates: 82 pixels at a
        // ratio of 2 cover 41 columns, one image pixel per device pixel.
        p.drawImage(QRectF(m_left, m_band.top(), m_row.width() / m_ratio, m_band.height()), m_row);
        p.restore();
    }

private:
    // Supplies the top and height of the stretched row; the horizontal extent comes from m_left
    // and m_row instead.
    QRectF m_band;
    double m_left;
    qreal m_ratio;
    QImage m_row;
    // Declared after m_row so that it is destroyed before it: a painter must not outlive the image
    // it paints on, even if paint() was not reached.
    QPainter m_painter;
};

// A trim bracket within r: an upright 5 wide, with arms 3 high along the top and bottom. The
// upright stands at the right for the start edge and at the left for the end edge, so the arms
// point away from each other, out of the kept part.
QPainterPath bracket(TrimEdge edge, const QRectF& r) {
    QPainterPath path;
    // The upright overlaps the arms at the corners. Under the default odd-even rule those overlaps
    // would become holes.
    path.setFillRule(Qt::WindingFill);
    const double sx = edge == TrimEdge::end ? r.left() : r.right() - 5;
    path.addRoundedRect(QRectF(sx, r.top(), 5, r.height()), 1.5, 1.5);
    path.addRect(QRectF(r.left(), r.top(), r.width(), 3));
    path.addRect(QRectF(r.left(), r.bottom() - 3, r.width(), 3));
    // Merges the three shapes into one outline; otherwise stroking the path would draw the seams
    // between them.
    return path.simplified();
}

}  // namespace

// Layout, geometry and palette are computed once per paint and handed to the layers in the frame,
// so they agree on where a time falls even though each does its own clipping. The order of the
// calls is the stacking order.
void TimelineWidget::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    Frame f{timelineLayout(), timelineGeometry(), timelinePalette(), QRectF(event->rect())};
    p.setClipRect(event->rect());
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF content = f.layout.content();
    if (f.exposed.intersects(f.layout.ruler())) paintRuler(p, f);
    if (f.exposed.intersects(f.layout.lanes())) {
        paintThumbnails(p, f);
        if (f.layout.hasCamera) paintCameraLane(p, f);
        paintNoiseMarkers(p, f);
        paintWaveform(p, f);
        // Without audio there is no level to show, and paintWaveform writes its notice in this
        // lane instead.
        if (m_model.waveform().kind != WaveformState::Kind::unavailable) paintVolumeLine(p, f);
        paintRegions(p, f);
        if (f.layout.hasCamera) paintKeyframes(p, f);
        paintSelection(p, f);
        paintTrimHandles(p, f);
    } else {
        // The thumbnail request still follows the strip.
        paintThumbnails(p, f);
    }
    // Comes after the lanes so that the playhead stays on top of regions, selection and handles.
    if (f.exposed.intersects(content)) paintPlayhead(p, f);
    if (showsScroller()) paintScroller(p, f);
}

// Labels are drawn as the loop goes, while the tick marks are collected in one path and stroked
// together at the end.
void TimelineWidget::paintRuler(QPainter& p, const Frame& f) const {
    const QRectF ruler = f.layout.ruler();
    const std::vector<TimelineTracks::Tick> ticks = TimelineTracks::rulerTicks(f.geometry);
    if (ticks.empty()) return;
    p.save();
    // Reaches from one point left of the inset to the widget's right edge: an inset of 10 and a
    // width of 300 give 9 to 300. The first tick keeps its full stroke, and a late label may run
    // into the right margin.
    p.setClipRect(QRectF(f.geometry.inset - 1, ruler.top(), std::max(0.0, f.geometry.width - f.geometry.inset + 1),
                         ruler.height()),
                  Qt::IntersectClip);
    QPainterPath path;
    p.setFont(caption2(font(), QFont::Normal));
    p.setPen(f.palette.secondary);
    const QFontMetricsF metrics(p.font());
    for (const TimelineTracks::Tick& tick : ticks) {
        // The span tested includes the label, so a tick left of the exposed rect is still drawn
        // when its text reaches into it.
        if (!meetsColumns(tick.x, tick.x + 3 + metrics.horizontalAdvance(tick.label), f.exposed)) continue;
        path.moveTo(tick.x, ruler.bottom() - TimelineTracks::kRulerTickLength);
        path.lineTo(tick.x, ruler.bottom());
        p.drawText(QPointF(tick.x + 3, ruler.top() + metrics.ascent()), tick.label);
    }
    // The marks are one-wide verticals; smoothing would spread them over two paler columns.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.strokePath(path, QPen(f.palette.secondary, 1));
    p.restore();
}

// Works out the strip on every call, even when the lane isn't exposed, because comparing it with
// the last one is what triggers a request for new pictures. That is why paintEvent calls it on
// both branches, and why it can't be const.
void TimelineWidget::paintThumbnails(QPainter& p, const Frame& f) {
    const QRectF lane = f.layout.thumbnails();
    // Stands in until the manifest gives a size with both sides positive, which also keeps the
    // division below from having a zero divisor.
    double aspect = 16.0 / 9;
    if (const auto& manifest = m_model.manifest()) {
        const platform::Size size = manifest->source.contentPixelSize;
        if (size.width > 0 && size.height > 0) aspect = size.width / size.height;
    }
    ThumbnailStrip strip(f.geometry, TimelineLayout::kThumbnailsHeight, aspect);
    if (strip != m_requestedStrip) {
        // Remembered before the call is queued, so further paints with the same strip don't queue
        // it again. The lambda holds its own copy of the strip, as it runs after this method has
        // returned.
        m_requestedStrip = strip;
        // Asked after the paint: the model may store pictures at once.
        QMetaObject::invokeMethod(
            this, [this, strip] { m_model.requestThumbnails(strip); }, Qt::QueuedConnection);
    }
    if (!f.exposed.intersects(lane)) return;
    p.save();
    p.setClipRect(innerStrip(f.geometry, lane), Qt::IntersectClip);
    const QPainterPath track = trackPath(f.geometry, lane);
    // Clips to the rounded track as well, so that the pictures at the two ends follow its corners.
    p.setClipPath(track, Qt::IntersectClip);
    p.fillPath(track, f.palette.quaternary);
    const std::map<int, QImage>& thumbnails = m_model.thumbnails();
    const int radius = int(std::lround(strip.keysPerCell * strip.step * 600));
    for (const ThumbnailStrip::Cell& cell : strip.cells) {
        const QRectF frame(cell.frame.origin.x, lane.top() + cell.frame.origin.y, cell.frame.size.width,
                           cell.frame.size.height);
        if (!frame.intersects(f.exposed)) continue;
        const QImage* image = TimelineTracks::thumbnail(thumbnails, cell.key, radius);
        // With no picture for the cell yet, the track's fill stays visible there.
        if (!image || image->isNull()) continue;
        p.save();
        p.setClipRect(frame, Qt::IntersectClip);
        if (image->width() >= 1 && image->height() >= 1) {
            // The larger ratio makes the picture cover the cell with no gaps, and the clip cuts
            // off the excess. A 160 by 90 picture in a 50 by 40 cell has ratios 0.31 and 0.44; at
            // 0.44 it becomes about 71 by 40, losing some 10.5 on each side.
            const double s = std::max(frame.width() / image->width(), frame.height() / image->height());
            const QSizeF size(image->width() * s, image->height() * s);
            p.drawImage(QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size), *image);
        } else {
            p.drawImage(frame, *image);
        }
        p.restore();
    }
    p.restore();
}

// Draws a capsule for the recording's whole extent, then short bars where the camera moves between
// keyframes. Without keyframes the capsule is drawn empty.
void TimelineWidget::paintCameraLane(QPainter& p, const Frame& f) const {
    const QRectF lane = f.layout.camera();
    if (!f.exposed.intersects(lane)) return;
    const TimelineGeometry& g = f.geometry;
    p.save();
    p.setClipRect(innerStrip(g, lane), Qt::IntersectClip);
    // The margin has to be at least the capsule's corner radius, h / 2, for the clip to hide the
    // rounding of a cut end. At 16 that holds for lanes up to 38 high.
    const auto [x0, x1] = nearStrip(g, g.x(0), g.x(g.durationSeconds()), 16);
    const double h = std::max(0.0, lane.height() - 6);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(x0, lane.top() + 3, std::max(0.0, x1 - x0), h), h / 2, h / 2);
    p.fillPath(capsule, f.palette.quaternary);
    if (const std::optional<BubbleEdits> keyframes = shownKeyframes()) {
        QPainterPath bars;
        for (const auto& [a, b] : keyframes->transitionRanges()) {
            const double xa = g.x(a), xb = g.x(b);
            // A brief transition still gets a bar 2 wide, growing to the right from its start. The
            // exposure test uses this widened extent.
            const double w = std::max(2.0, xb - xa);
            if (!meetsColumns(xa, xa + w, f.exposed)) continue;
            bars.addRoundedRect(QRectF(xa, lane.top() + lane.height() / 2 - 2, w, 4), 2, 2);
        }
        p.fillPath(bars, f.palette.color(Role::camera, Element::cameraTransition));
    }
    p.restore();
}

void TimelineWidget::paintNoiseMarkers(QPainter& p, const Frame& f) const {
    const QRectF lane = f.layout.noise();
    const std::vector<NoiseMarker>& markers = m_model.noiseMarkers();
    if (markers.empty() || !f.exposed.intersects(lane)) return;
    p.save();
    // A marker is 2 wide and centred on its time, so one at the very start of the strip, say x 10,
    // covers 9 to 11. The extra point on either side keeps it whole.
    p.setClipRect(innerStrip(f.geometry, lane).adjusted(-1, 0, 1, 0), Qt::IntersectClip);
    QPainterPath path;
    for (const NoiseMarker& marker : markers) {
        const double x = f.geometry.x(marker.t);
        if (!meetsColumns(x - 1, x + 1, f.exposed)) continue;
        path.addRoundedRect(QRectF(x - 1, lane.top() + 1, 2, lane.height() - 2), 1, 1);
    }
    p.fillPath(path, f.palette.color(Role::noiseMarker));
    p.restore();
}

// The track is drawn in every state. Bars are added when the waveform is ready and a notice when
// there is no audio; any other state leaves the track bare.
void TimelineWidget::paintWaveform(QPainter& p, const Frame& f) const {
    const QRectF lane = f.layout.waveform();
    if (!f.exposed.intersects(lane)) return;
    p.save();
    p.setClipRect(innerStrip(f.geometry, lane), Qt::IntersectClip);
    const QPainterPath track = trackPath(f.geometry, lane);
    p.fillPath(track, f.palette.quaternary);
    const WaveformState& waveform = m_model.waveform();
    if (waveform.kind == WaveformState::Kind::ready) {
        // Asks for the bars over the exposed columns, with one to spare on each side. Their y
        // counts from the lane's top, hence the shift below.
        const std::vector<QRectF> bars = TimelineTracks::waveformBars(waveform, f.geometry, lane.height(),
                                                                      f.exposed.left() - 1, f.exposed.right() + 1);
        // One call for all bars: aliased rectangles are filled as spans, far cheaper than a path
        // of a thousand subpaths.
        std::vector<QRectF> shifted;
        shifted.reserve(bars.size());
        for (const QRectF& bar : bars) shifted.push_back(bar.translated(0, lane.top()));
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(f.palette.secondary);
        p.drawRects(shifted.data(), int(shifted.size()));
    } else if (waveform.kind == WaveformState::Kind::unavailable) {
        QFont font = this->font();
        font.setPixelSize(12);
        p.setFont(font);
        p.setPen(f.palette.secondary);
        // Drops the strip's clip, so a notice wider than the strip isn't cut at its ends. The
        // restore below brings the clip back.
        p.setClipping(false);
        p.drawText(lane, Qt::AlignCenter, QStringLiteral("No audio"));
    }
    p.restore();
}

// Works in three steps: a tint with a percentage for each adjusted range, the level line across
// the recording, then the handle for the selection. The first two are clipped to the strip, the
// handle isn't.
void TimelineWidget::paintVolumeLine(QPainter& p, const Frame& f) const {
    const QRectF lane = f.layout.waveform();
    if (!f.exposed.intersects(lane)) return;
    const TimelineGeometry& g = f.geometry;
    const double h = lane.height();
    const EditDecisionList& edits = m_model.edits();
    const std::optional<platform::TimeRange> selection = m_model.clampedSelection();
    const QColor green = f.palette.color(Role::volume);
    p.save();
    p.setClipRect(innerStrip(g, lane), Qt::IntersectClip);
    p.setFont(caption2(font(), QFont::DemiBold));
    const QFontMetricsF metrics(p.font());
    // Measured once as a lower limit for a label's width, so that most narrow regions drop out
    // before their text is formatted.
    const double minimumLabel = metrics.horizontalAdvance(QStringLiteral("0%"));
    // Text by gain, kept for this paint: regions that share a gain are formatted once.
    std::map<float, QString> percents;
    const QColor volumeFill = f.palette.color(Role::volume, Element::volumeFill);
    // Covers the exposed part of the strip plus 2 columns on each side, which leaves room for
    // narrow fills that straddle the edge.
    NarrowFills narrowFills(QRectF(0, lane.top(), g.width, h), std::max(g.inset, f.exposed.left()) - 2,
                            std::min(g.width - g.inset, f.exposed.right()) + 2, p.device()->devicePixelRatioF());
    for (const VolumeAdjustment& adjustment : edits.volumes) {
        const double x0 = g.x(secondsOf(adjustment.range.start)), x1 = g.x(secondsOf(adjustment.range.end()));
        const QRectF rect(x0, lane.top(), std::max(x0, x1) - x0, h);
        if (!meetsColumns(rect.left(), rect.right(), f.exposed)) continue;
        // Smoothed, so a region half a column wide gives a paler tint instead of a full column.
        if (rect.width() < 2) narrowFills.fill(rect.left(), rect.right(), volumeFill, true);
        else p.fillRect(rect, volumeFill);
        if (selection) {
            // A region that shares time with the selection keeps its tint but not its label, since
            // the selection's handle shows a percentage of its own. Ranges that merely touch have
            // an overlap of zero length, so the label stays.
            const platform::TimeRange overlap = selection->intersection(adjustment.range);
            if (overlap.duration.isNumeric() && overlap.duration > MediaTime::zero()) continue;
        }
        // Formatting is costly: too narrow a region for any label skips it.
        if (rect.width() < minimumLabel + 8) continue;
        auto [cached, added] = percents.try_emplace(adjustment.gain);
        if (added) cached->second = formatPercent(adjustment.gain);
        const QString& text = cached->second;
        const double tw = metrics.horizontalAdvance(text), th = metrics.height();
        // The exact test, once the text is known: 4 points of room on each side.
        if (rect.width() < tw + 8) continue;
        const double y = TimelineVolumeLine::y(adjustment.gain, h);
        // The label sits above the line where it fits, otherwise 2 below it. With a text height of
        // 13, a line at y 20 puts the label at 6; a line at y 10 would put it at -4, so it goes to
        // 12.
        const double ly = y - th - 1 >= 0 ? y - th - 1 : y + 2;
        p.setPen(green);
        p.drawText(QRectF(rect.left() + 4, lane.top() + ly, tw, th), Qt::AlignLeft | Qt::AlignTop, text);
    }
    // Has to follow the loop that collects the fills and come before the line, which should stay
    // on top of the tints.
    narrowFills.paint(p);
    QPainterPath line;
    bool first = true;
    // The cut ends lie 4 points beyond the exposed columns, so their caps and joins don't show at
    // the edge of a partial repaint.
    const double left = std::max(g.inset, f.exposed.left()) - 4, right = std::min(g.width - g.inset, f.exposed.right()) + 4;
    for (const TimelineVolumeLine::Segment& segment : TimelineVolumeLine::segments(edits)) {
        const double y = lane.top() + TimelineVolumeLine::y(segment.gain, h);
        double a = g.x(secondsOf(segment.range.start)), b = g.x(secondsOf(segment.range.end()));
        // Only the part over the exposed columns; the line's joins stay where they show.
        if (b < left || a > right) continue;
        a = std::max(a, left);
        b = std::min(b, right);
        // The first visible segment starts the path. Later ones are joined to it by a line to
        // their own start, which draws the upright step between two gains.
        if (first) line.moveTo(a, y);
        else line.lineTo(a, y);
        line.lineTo(b, y);
        first = false;
    }
    p.strokePath(line, QPen(green, f.palette.increasedContrast ? 2.0 : 1.5));
    p.restore();

    // Comes after the restore, so the strip's clip no longer cuts the handle or its percentage.
    if (const std::optional<VolumeHandle> handle = volumeHandle(g)) {
        const double y = TimelineVolumeLine::y(handle->gain, h);
        const QRectF frame = f.layout.volumeHandle(handle->a, handle->b, y);
        QPainterPath capsule;
        const QRectF body(frame.left(), frame.center().y() - 2, frame.width(), 4);
        capsule.addRoundedRect(body, 2, 2);
        p.fillPath(capsule.translated(0, 0.5), QColor(0, 0, 0, 77));
        p.fillPath(capsule, f.palette.accent);
        const QString text = formatPercent(handle->gain);
        const double tw = metrics.horizontalAdvance(text) + 8, th = metrics.height();
        // The percentage goes on the side facing the lane's middle: in a lane 40 high, below the
        // handle when the line is at y 10 and above it at y 30.
        const double ly = y < h / 2 ? frame.bottom() + 1 : frame.top() - 1 - th;
        const QRectF label(frame.left(), ly, tw, th);
        QPainterPath pill;
        pill.addRoundedRect(label, th / 2, th / 2);
        p.fillPath(pill, palette().color(QPalette::Base));
        p.setPen(f.palette.primary);
        p.drawText(label, Qt::AlignCenter, text);
    }
}

// Draws cuts, suggestions, speed changes and trimmed ends over the full height of the lanes.
// Regions under 2 wide with a solid fill are collected and drawn together at the end, so they lie
// over the wider ones.
void TimelineWidget::paintRegions(QPainter& p, const Frame& f) const {
    const QRectF lanes = f.layout.lanes();
    const TimelineGeometry& g = f.geometry;
    const double h = lanes.height();
    p.save();
    p.setClipRect(innerStrip(g, lanes), Qt::IntersectClip);
    const QFont badgeFont = caption2(font(), QFont::Bold);
    const QFontMetricsF badgeMetrics(badgeFont);
    const double minimumBadge = badgeMetrics.horizontalAdvance(QStringLiteral("1×"));
    std::map<double, QString> rates;
    // Regions a column or two wide, of which a long take at zoom 1 has thousands: filled on
    // whole pixels, all in one stretched row.
    NarrowFills narrowFills(lanes, std::max(g.inset, f.exposed.left()) - 2, std::min(g.width - g.inset, f.exposed.right()) + 2,
                            p.device()->devicePixelRatioF());
    // Smoothing is off here, and an unsmoothed fill that misses a pixel's centre leaves no trace.
    // The minimum width of 1 keeps a region 0.2 wide visible.
    const auto fillNarrow = [&narrowFills](const QRectF& rect, const QColor& colour) {
        narrowFills.fill(rect.left(), rect.left() + std::max(1.0, rect.width()), colour, false);
    };
    using Type = TimelineRegion::Kind::Type;
    for (const TimelineRegion& region : TimelineRegion::regions(m_model.edits())) {
        const double x0 = g.x(secondsOf(region.range.start)), x1 = g.x(secondsOf(region.range.end()));
        const QRectF rect(x0, lanes.top(), std::max(x0, x1) - x0, h);
        // Empty regions end here, so the minimum width in fillNarrow can't make them appear.
        if (rect.width() <= 0 || !meetsColumns(rect.left(), rect.right(), f.exposed)) continue;
        // The exposed rect can include the margins; regions lying wholly in them would be clipped
        // away anyway.
        if (rect.right() < g.inset || rect.left() > g.width - g.inset) continue;
        switch (region.kind.type) {
        case Type::cut:
        case Type::suggestedCut: {
            // A suggestion not yet applied gets a dashed outline without hatching, so the lanes
            // under it stay readable. Once applied, it is drawn like a cut in its own colours.
            if (region.kind.type == Type::suggestedCut && !region.kind.applied) {
                QPen pen(f.palette.color(Role::suggestedCut, Element::suggestedOutline), 1.5);
                // Qt counts dash lengths in pen widths. Dividing by the width of 1.5 gives dashes
                // of 4 points and gaps of 3.
                pen.setDashPattern({4 / 1.5, 3 / 1.5});
                pen.setMiterLimit(10);
                pen.setJoinStyle(Qt::MiterJoin);
                p.setPen(pen);
                p.setBrush(Qt::NoBrush);
                p.drawRect(rect.adjusted(0.75, 0.75, -0.75, -0.75));
                break;
            }
            const Role role = region.kind.type == Type::cut ? Role::cut : Role::suggestedCut;
            if (rect.width() < 2) {
                // Narrower than a stripe: the hatching would only cover it.
                fillNarrow(rect, f.palette.color(role, Element::hatchStroke));
                break;
            }
            p.save();
            // The stripes start left of the region and end to its right, so they need a clip of
            // their own.
            p.setClipRect(rect, Qt::IntersectClip);
            p.fillRect(rect, f.palette.color(role, Element::hatchFill));
            QPainterPath hatch;
            // A stripe rises from the bottom edge to the top while moving h to the right, so those
            // crossing the exposed rect can start up to h left of it. The other 6 is one stripe's
            // spacing.
            const double from = std::max(rect.left() - h, f.exposed.left() - h - 6);
            const double to = std::min(rect.right(), f.exposed.right() + 1);
            // Keep the 6-point phase from the rectangle's left end.
            double x = rect.left() - h + std::floor((from - (rect.left() - h)) / 6) * 6;
            // With h 100, the region's left end at 0 and the exposed rect starting at 500, from is
            // 394 and x starts at -100 + 82 * 6 = 392. A full paint draws a stripe there too, so
            // partial repaints join without a break.
            for (; x < to; x += 6) {
                hatch.moveTo(x, rect.bottom());
                hatch.lineTo(x + h, rect.top());
            }
            // Half a point in from each side, so the one-wide end lines fall inside the clip.
            hatch.moveTo(rect.left() + 0.5, rect.top());
            hatch.lineTo(rect.left() + 0.5, rect.bottom());
            hatch.moveTo(rect.right() - 0.5, rect.top());
            hatch.lineTo(rect.right() - 0.5, rect.bottom());
            p.strokePath(hatch, QPen(f.palette.color(role, Element::hatchStroke), 1));
            p.restore();
            break;
        }
        case Type::speed: {
            // The 13 is what the badge below needs besides its text: 3 before it, 8 of padding and
            // 2 after it.
            if (rect.width() < minimumBadge + 13) {
                // No badge fits: the tint and its border without a clip of their own.
                if (rect.width() < 2) {
                    fillNarrow(rect, f.palette.color(Role::speed, Element::speedStroke));
                } else {
                    // Smoothing is off for the tint alone. It has to come back on for the border
                    // and for the regions that follow.
                    p.setRenderHint(QPainter::Antialiasing, false);
                    p.fillRect(rect, f.palette.color(Role::speed, Element::speedFill));
                    p.setRenderHint(QPainter::Antialiasing, true);
                    p.setPen(QPen(f.palette.color(Role::speed, Element::speedStroke), 1));
                    p.setBrush(Qt::NoBrush);
                    p.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
                }
                break;
            }
            p.save();
            p.setClipRect(rect, Qt::IntersectClip);
            p.fillRect(rect, f.palette.color(Role::speed, Element::speedFill));
            p.setPen(QPen(f.palette.color(Role::speed, Element::speedStroke), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
            auto [cached, added] = rates.try_emplace(region.kind.rate);
            if (added) cached->second = SpeedRange::rateText(region.kind.rate);
            const QString& text = cached->second;
            const double tw = badgeMetrics.horizontalAdvance(text), th = badgeMetrics.height();
            const QRectF badge(rect.left() + 3, rect.top() + 3, tw + 8, th + 2);
            // The earlier test used the shortest rate text. A longer one may still not fit, and
            // the region then keeps its tint and border without a badge.
            if (badge.right() <= rect.right() - 2) {
                QPainterPath capsule;
                capsule.addRoundedRect(badge, badge.height() / 2, badge.height() / 2);
                p.fillPath(capsule, f.palette.color(Role::speed, Element::speedBadge));
                p.setFont(badgeFont);
                p.setPen(Qt::white);
                p.drawText(badge, Qt::AlignCenter, text);
            }
            p.restore();
            break;
        }
        // paintVolumeLine has already drawn these.
        case Type::volume:
            break;
        case Type::trimmedStart:
        case Type::trimmedEnd:
            p.fillRect(rect, f.palette.color(Role::trimmed, Element::trimmedFill));
            break;
        }
    }
    narrowFills.paint(p);
    p.restore();
}

// Drawn over the regions, as a diamond for each keyframe. The current one swaps its fill and
// border colours.
void TimelineWidget::paintKeyframes(QPainter& p, const Frame& f) const {
    const std::optional<BubbleEdits> keyframes = shownKeyframes();
    if (!keyframes) return;
    // A keyframe counts as current only while the bubble is selected, which is why playheadMoved
    // repaints the whole widget in that state.
    const std::optional<int> current =
        m_model.isBubbleSelected() ? m_model.keyframeIndexAtPlayhead() : std::optional<int>();
    const QColor purple = f.palette.color(Role::camera);
    const double border = f.palette.increasedContrast ? 2 : 1.5;
    for (size_t i = 0; i < keyframes->keyframes.size(); ++i) {
        const double x = f.geometry.x(keyframes->keyframes[i].t);
        const QRectF hit = f.layout.diamond(x);
        if (!hit.intersects(f.exposed)) continue;
        const bool isCurrent = current && *current == int(i);
        p.save();
        // With the origin at the diamond's centre, turning a 9 by 9 square by 45 degrees gives a
        // diamond about 12.7 across.
        p.translate(hit.center());
        p.rotate(45);
        const QRectF square(-4.5, -4.5, 9, 9);
        p.fillRect(square.translated(0, 0).adjusted(-1, -1, 1, 1), QColor(0, 0, 0, 40));
        p.fillRect(square, isCurrent ? purple : QColor(Qt::white));
        p.setPen(QPen(isCurrent ? QColor(Qt::white) : purple, border, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        // Moved in by half the pen's width, so the border stays inside the filled square.
        p.drawRect(square.adjusted(border / 2, border / 2, -border / 2, -border / 2));
        p.restore();
    }
}

void TimelineWidget::paintSelection(QPainter& p, const Frame& f) const {
    const std::optional<platform::TimeRange> selection = m_model.clampedSelection();
    if (!selection) return;
    const std::optional<ClosedRange> span = f.geometry.xRange(*selection);
    if (!span) return;
    const QRectF lanes = f.layout.lanes();
    // A very short selection is still drawn 1.5 wide, the width of its border, so it doesn't
    // vanish when zoomed out.
    const QRectF rect(span->lower, lanes.top(), std::max(1.5, span->upper - span->lower), lanes.height());
    if (!rect.intersects(f.exposed)) return;
    QColor fill = f.palette.accent;
    fill.setAlphaF(0.22f);
    p.fillRect(rect, fill);
    p.setPen(QPen(f.palette.accent, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect.adjusted(0.75, 0.75, -0.75, -0.75));
}

void TimelineWidget::paintTrimHandles(QPainter& p, const Frame& f) const {
    const EditDecisionList& edits = m_model.edits();
    // Light palettes and increased contrast get a further outline, stroked over the finished
    // bracket.
    const bool strong = !f.palette.dark || f.palette.increasedContrast;
    for (TrimEdge edge : {TrimEdge::start, TrimEdge::end}) {
        const double x = f.geometry.x(secondsOf(edge == TrimEdge::start ? edits.trimIn : edits.trimOut));
        const QRectF hit = edge == TrimEdge::start ? f.layout.startTrimHandle(x) : f.layout.endTrimHandle(x);
        if (!hit.intersects(f.exposed)) continue;
        const double w = TimelineLayout::kTrimBracketWidth;
        // The bracket takes up just part of the area that reacts to the pointer: its right end for
        // the start handle, its left end for the end handle.
        const QRectF r(edge == TrimEdge::start ? hit.right() - w : hit.left(), hit.top(), w, hit.height());
        const QPainterPath shape = bracket(edge, r);
        // Stroked before the fill, which then covers the inner half of the line and leaves half a
        // point of shadow outside.
        p.strokePath(shape, QPen(QColor(0, 0, 0, 89), 1));
        p.fillPath(shape, f.palette.color(Role::trimHandle));
        if (strong) p.strokePath(shape, QPen(QColor(0, 0, 0, int(std::lround(255 * TimelinePalette::opacity(
                                                                     Element::trimOutline, f.palette.increasedContrast)))),
                                             1));
    }
}

void TimelineWidget::paintPlayhead(QPainter& p, const Frame& f) {
    const double x = f.geometry.x(secondsOf(m_model.playhead()));
    // playheadMoved needs the position last drawn, not the one last reported, to clear the old
    // line: several moves may arrive between two paints.
    m_paintedPlayheadX = x;
    const QRectF content = f.layout.content();
    const QColor red = f.palette.color(Role::playhead);
    // Crisp on the pixel grid, so the line reads as the playhead's colour.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRectF(x - 0.75, content.top(), 1.5, content.height()), red);
    p.restore();
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(x - 4.5, content.top(), 9, 14), 4.5, 4.5);
    p.fillPath(capsule, red);
}

void TimelineWidget::paintScroller(QPainter& p, const Frame& f) const {
    const QRectF track = f.layout.scrollerTrack(f.geometry.inset);
    if (!track.intersects(f.exposed)) return;
    const TimelineScrollerLayout metrics(f.geometry);
    QColor trackColour = f.palette.primary, knobColour = f.palette.primary;
    trackColour.setAlphaF(float(f.palette.opacity(Element::scrollerTrack)));
    knobColour.setAlphaF(float(f.palette.opacity(Element::scrollerKnob)));
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, track.height() / 2, track.height() / 2);
    p.fillPath(trackPath, trackColour);
    QPainterPath knob;
    // knobX counts from the track's left end, not from the widget's.
    knob.addRoundedRect(QRectF(track.left() + metrics.knobX, track.top(), metrics.knobWidth, track.height()),
                        track.height() / 2, track.height() / 2);
    p.fillPath(knob, knobColour);
}

}  // namespace norvale
