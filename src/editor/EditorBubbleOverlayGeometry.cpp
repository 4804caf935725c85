/*
 * Turns bubble placements and camera framings into rectangles in the overlay's y-up space, and
 * pointer movement back into new placements and framings. The functions keep no state: a drag
 * records its start, in a MoveDrag or a ResizeDrag, and moveStep or resizeStep works from that
 * start and the current pointer, so rounding does not build up from step to step. Panning and
 * zooming instead build on the framing passed in, clamped to the camera first.
 */
#include "editor/EditorBubbleOverlayGeometry.h"

#include "session/BubbleLayout.h"

#include <algorithm>
#include <cmath>

namespace norvale::EditorBubbleOverlayGeometry {

using BubbleGeometry::Anchor;
using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

double shorterSide(const Rect& r) { return std::max(0.0, std::min(r.width(), r.height())); }

bool isLeft(Anchor a) { return a == Anchor::topLeft || a == Anchor::left || a == Anchor::bottomLeft; }
bool isTop(Anchor a) { return a == Anchor::topLeft || a == Anchor::top || a == Anchor::topRight; }

// Where a bubble of `side` sits on one axis of `frame`: against the min edge (−1), the max
// edge (+1) or about the middle (0).
double pinnedCentre(int edge, double minEdge, double maxEdge, double mid, double side) {
    // Half a side in from the kept edge: with the max edge at 800 and a side of 200 the centre is
    // 700, and at a side of 240 it is 680.
    if (edge < 0) return minEdge + side / 2;
    if (edge > 0) return maxEdge - side / 2;
    return mid;
}

}  // namespace

Rect contentRect(Size contentSize, const Rect& bounds) {
    const double cw = contentSize.width;
    const double ch = contentSize.height;
    // The negated comparisons also turn away NaN sizes. A 16 by 9 content in 800 by 600 bounds
    // gets scale 50, so it is 800 by 450 with 75 points free above and below.
    if (!(cw > 0) || !(ch > 0) || bounds.isNull()) return Rect(0, 0, 0, 0);
    const double scale = std::min(bounds.width() / cw, bounds.height() / ch);
    const double w = cw * scale;
    const double h = ch * scale;
    return {bounds.midX() - w / 2, bounds.midY() - h / 2, w, h};
}

std::optional<Rect> bubbleRect(const std::optional<BubblePlacement>& placement, const Rect& content) {
    if (!placement) return std::nullopt;
    const BubbleLayout layout(content, placement->center, placement->size);
    const Point c = layout.centerPoint();
    const double side = layout.side();
    return Rect(c.x - side / 2, c.y - side / 2, side, side);
}

std::optional<CameraGeometry> cameraGeometry(const EditorBubbleOverlayDisplay& display, const Rect& bubble) {
    if (!display.placement) return std::nullopt;
    const double W = display.cameraSize.width;
    const double H = display.cameraSize.height;
    if (!(W > 0) || !(H > 0)) return std::nullopt;
    const BubbleFraming framing = display.placement->framing.clamped(display.cameraSize);
    const double z = framing.zoom;
    const double w = bubble.width();
    if (w > 0) {
        const double m = std::min(W, H);
        const double s = m / z;
        if (s > 0) {
            const double cropMidX = framing.center.x * W;
            const double C = display.style.mirror ? W - cropMidX : cropMidX;
            const double D = framing.center.y * H;
            const double k = w / m;
            // The translation is applied after scaling, hence the factor z * k. For a 1920 by 1080
            // camera, a bubble 216 wide, zoom 2 and crop centre (0.75, 0.5), k is 0.2, the size
            // 384 by 216 and the translation (-192, 0); mirrored, it is (192, 0). The vertical
            // term is H / 2 - D because D counts down from the top while the overlay's y goes up.
            return CameraGeometry{{W * k, H * k}, z, {-z * k * (C - W / 2), -z * k * (H / 2 - D)}};
        }
    }
    return CameraGeometry{{w, w}, 1, {0, 0}};
}

Rect framingArea(const EditorBubbleOverlayDisplay& display, const Rect& bubble, const Rect& bounds) {
    const auto geometry = cameraGeometry(display, bubble);
    if (!geometry) return bubble;
    const double pw = geometry->size.width * geometry->scale;
    const double ph = geometry->size.height * geometry->scale;
    const Rect picture(bubble.midX() + geometry->translation.x - pw / 2, bubble.midY() + geometry->translation.y - ph / 2,
                       pw, ph);
    const double reach = std::round(kFramingReachFraction * std::max(bubble.width(), 0.0));
    const Rect reachable = bubble.insetBy(-reach, -reach);
    // The order matters: the bubble is joined in after the cut to the reach, so it stays covered
    // even where the picture does not fill it, and the bounds cut last. A bubble 216 wide has a
    // reach of 86 points.
    return picture.intersected(reachable).united(bubble).intersected(bounds);
}

Point normalizedCenter(const Rect& content, Point p) {
    if (!(content.width() > 0) || !(content.height() > 0)) return {0.5, 0.5};
    return {(p.x - content.minX()) / content.width(), (content.maxY() - p.y) / content.height()};
}

Point anchorInBubble(const Rect& bubble, Point p) {
    if (!(bubble.width() > 0) || !(bubble.height() > 0)) return {0.5, 0.5};
    return {(p.x - bubble.minX()) / bubble.width(), (bubble.maxY() - p.y) / bubble.height()};
}

MoveDrag beginMove(const Rect& content, const BubblePlacement& placement, Point pointer) {
    const BubbleLayout layout(content, placement.center, placement.size);
    MoveDrag drag{pointer, layout.centerPoint(), std::nullopt, placement};
    // A bubble that already rests on a target starts out holding it, so the first small move there
    // does not count as a new snap.
    if (const auto target = BubbleGeometry::nearestSnapTarget(drag.startCenter, layout.side(), content, kSnapDistance))
        drag.snappedTo = target->anchor;
    return drag;
}

MoveStep moveStep(const MoveDrag& drag, const Rect& content, Point pointer) {
    const BubbleLayout layout(content, drag.start.center, drag.start.size);
    const double side = layout.side();
    // Worked out from the raw pointer and not from the last snapped centre, so the bubble comes
    // free once the pointer has moved far enough from the target.
    Point centre{drag.startCenter.x + pointer.x - drag.startPointer.x, drag.startCenter.y + pointer.y - drag.startPointer.y};
    centre = BubbleGeometry::clampCenter(centre, side, content);
    MoveStep step;
    if (const auto target = BubbleGeometry::nearestSnapTarget(centre, side, content, kSnapDistance)) {
        centre = target->center;
        // The drag is only read here; the held target changes for later steps only if the caller
        // stores step.snappedTo in it.
        step.tapsSnap = drag.snappedTo != target->anchor;
        step.snappedTo = target->anchor;
    }
    centre = BubbleGeometry::clampCenter(centre, side, content);
    step.placement = {normalizedCenter(content, centre), drag.start.size, drag.start.framing};
    return step;
}

BubblePlacement resizeStep(const ResizeDrag& drag, const Rect& content, Point pointer) {
    const auto [ex, ey] = BubbleGeometry::edgeSnap(drag.startFrame, content);
    const double signX = isLeft(drag.corner) ? -1 : 1;
    const double signY = isTop(drag.corner) ? 1 : -1;
    // A free axis grows on both sides of the centre, so the side must change by twice the
    // pointer's travel for the corner to keep up; an axis held at an edge grows one to one.
    // Dragging the bottom right corner of a free bubble by (15, -10) gives gx 30 and gy 20, and
    // the larger magnitude wins: a side of 200 becomes 230, within the size limits.
    const double gx = signX * (pointer.x - drag.startPointer.x) * (ex == 0 ? 2 : 1);
    const double gy = signY * (pointer.y - drag.startPointer.y) * (ey == 0 ? 2 : 1);
    const double growth = std::fabs(gx) >= std::fabs(gy) ? gx : gy;
    const double p = shorterSide(content);
    const double side = std::clamp(drag.startFrame.width() + growth, BubbleStyle::kMinSize * p, BubbleStyle::kMaxSize * p);
    const Rect& f = drag.startFrame;
    Point centre{pinnedCentre(ex, f.minX(), f.maxX(), f.midX(), side), pinnedCentre(ey, f.minY(), f.maxY(), f.midY(), side)};
    centre = BubbleGeometry::clampCenter(centre, side, content);

    BubbleLayout layout(content, drag.start.center, drag.start.size);
    const double m = std::min(layout.content.width(), layout.content.height());
    // The new size goes in before the centre, so the centre is kept inside for the side it now has.
    if (m > 0) layout.size = BubbleStyle::clampedSize(side / m);
    layout.moveCenter(centre);
    return {layout.center, layout.size, drag.start.framing};
}

BubbleFraming pannedFraming(const BubbleFraming& framing, Size camera, double bubbleWidth, bool mirror, Point delta) {
    const BubbleFraming f = framing.clamped(camera);
    const double W = camera.width;
    const double H = camera.height;
    if (!(bubbleWidth > 0) || !(W > 0) || !(H > 0)) return f;
    const double perPoint = std::min(W, H) / f.zoom / bubbleWidth;   // camera pixels per point
    // The crop moves against the picture, so a drag to the right lowers the crop centre's x,
    // unless mirroring has already reversed it. With a 1920 by 1080 camera, zoom 2 and a bubble
    // 216 wide, a point is 2.5 camera pixels.
    const double dx = mirror ? delta.x : -delta.x;
    return BubbleFraming{f.zoom, {f.center.x + dx * perPoint / W, f.center.y - delta.y * perPoint / H}}.clamped(camera);
}

BubbleFraming zoomedFraming(const BubbleFraming& framing, Size camera, bool mirror, double factor, Point anchor) {
    const BubbleFraming f = framing.clamped(camera);
    const double W = camera.width;
    const double H = camera.height;
    if (!std::isfinite(factor) || !(factor > 0) || !(W > 0) || !(H > 0)) return f;
    // Clamped before the shift is worked out, so at a zoom limit shrink is 0 and the centre does
    // not slide.
    const double zoom = BubbleFraming{f.zoom * factor, f.center}.clamped(camera).zoom;
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.5; };
    double ax = unit(anchor.x);
    const double ay = unit(anchor.y);
    if (mirror) ax = 1 - ax;
    const double m = std::min(W, H);
    // How much the crop's side shrinks, in camera pixels. From zoom 1 to 2 on a 1080 high camera
    // it is 540; an anchor x of 0.75 moves the centre by 135, and the point 270 pixels right of
    // the old centre stays under the anchor. The final clamp can still shift it near the picture's
    // border.
    const double shrink = m / f.zoom - m / zoom;
    return BubbleFraming{zoom, {f.center.x + shrink * (ax - 0.5) / W, f.center.y + shrink * (ay - 0.5) / H}}.clamped(camera);
}

std::optional<Point> snappedCenter(Anchor anchor, const Rect& content, const BubblePlacement& state) {
    const BubbleLayout layout(content, state.center, state.size);
    const double side = layout.side();
    for (const auto& target : BubbleGeometry::snapTargets(side, content)) {
        if (target.anchor != anchor) continue;
        return normalizedCenter(layout.content, BubbleGeometry::clampCenter(target.center, side, layout.content));
    }
    return std::nullopt;
}

}  // namespace norvale::EditorBubbleOverlayGeometry
