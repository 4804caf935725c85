/*
 * Holds the bubble as fractions of a content rectangle and converts to and from that rectangle's
 * own coordinates. Both constructors and both resizing methods end in the same clamp, which needs
 * the side length and therefore a size that is already set. Changing the size always means placing
 * the centre again.
 */
#include "session/BubbleLayout.h"

#include "session/BubbleGeometry.h"
#include "session/BubbleStyle.h"

#include <algorithm>

namespace norvale {

using platform::Point;

namespace {
constexpr double kDefaultMarginFraction = 0.04;
}

BubbleLayout::BubbleLayout(const platform::Rect& contentRect, Point normalizedCenter, double requestedSize)
    : content(contentRect), size(BubbleStyle::clampedSize(requestedSize)) {
    // The normalised y runs down and the content's y runs up, hence the subtraction from maxY;
    // normalized() does the reverse.
    const Point p{content.minX() + normalizedCenter.x * content.width(),
                  content.maxY() - normalizedCenter.y * content.height()};
    center = normalized(BubbleGeometry::clampCenter(p, side(), content));
}

// In a 1600 by 900 content with size 0.24 the centre is 900 * (0.12 + 0.04) = 144 from the left
// and bottom edges, giving (0.09, 0.84).
BubbleLayout::BubbleLayout(const platform::Rect& contentRect, double requestedSize)
    : BubbleLayout(contentRect, [&] {
          const double s = BubbleStyle::clampedSize(requestedSize);
          const double m = std::min(contentRect.width(), contentRect.height());
          if (!(m > 0)) return Point{0.5, 0.5};
          const double o = m * (s / 2 + kDefaultMarginFraction);
          return Point{o / contentRect.width(), 1 - o / contentRect.height()};
      }(), requestedSize) {}

double BubbleLayout::side() const {
    return std::max(0.0, std::min(content.width(), content.height())) * BubbleStyle::clampedSize(size);
}

Point BubbleLayout::centerPoint() const {
    return {content.minX() + center.x * content.width(), content.maxY() - center.y * content.height()};
}

platform::Rect BubbleLayout::bubbleRect() const {
    const Point c = centerPoint();
    const double s = side();
    return {c.x - s / 2, c.y - s / 2, s, s};
}

Point BubbleLayout::normalized(Point q) const {
    // Avoids dividing by zero in an empty content; the negated test also catches NaN.
    if (!(content.width() > 0) || !(content.height() > 0)) return {0.5, 0.5};
    return {(q.x - content.minX()) / content.width(), (content.maxY() - q.y) / content.height()};
}

void BubbleLayout::moveCenter(Point point) {
    center = normalized(BubbleGeometry::clampCenter(point, side(), content));
}

void BubbleLayout::setSize(double newSize) {
    const Point current = centerPoint();
    size = BubbleStyle::clampedSize(newSize);
    // The centre stays put unless the new square would cross an edge, in which case it is pushed
    // inwards.
    moveCenter(current);
}

void BubbleLayout::setSide(double sideLength, Point point) {
    const double m = std::min(content.width(), content.height());
    // The fraction is clamped, so the resulting side can differ from the one asked for: 600 in a
    // content 900 high becomes 0.45, a side of 405.
    if (m > 0) size = BubbleStyle::clampedSize(sideLength / m);
    moveCenter(point);
}

}  // namespace norvale
