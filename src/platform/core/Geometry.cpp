/*
 * Computes with rectangles whose sides may be negative, by working from their min and max edges,
 * and converts points, sizes and rectangles to and from nested JSON arrays. Null (an infinite
 * origin) is kept apart from empty (a zero side): null adds nothing to a union, while an empty
 * rectangle still has a place in it. The JSON readers return the first error they meet.
 */
#include "platform/core/Geometry.h"

namespace norvale::platform {

Rect Rect::standardized() const {
    if (isNull()) return *this;
    return {minX(), minY(), width(), height()};
}

bool Rect::contains(Point p) const {
    if (isEmpty()) return false;
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& r) const {
    // An empty r can still be contained. Unlike for points, the maximum edges count as inside.
    if (isEmpty() || r.isNull()) return false;
    return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
}

bool Rect::intersects(const Rect& r) const { return !intersected(r).isNull(); }

Rect Rect::intersected(const Rect& r) const {
    if (isNull() || r.isNull()) return null();
    const double x0 = std::max(minX(), r.minX());
    const double y0 = std::max(minY(), r.minY());
    const double x1 = std::min(maxX(), r.maxX());
    const double y1 = std::min(maxY(), r.maxY());
    if (x1 < x0 || y1 < y0) return null();
    // Two rectangles with area that only touch give null: {0, 0, 10, 10} and {10, 0, 5, 5}. If one
    // is empty, as {10, 0, 0, 5}, that zero-width strip is the result and intersects() is true.
    if ((x1 == x0 || y1 == y0) && !(isEmpty() || r.isEmpty())) return null();
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::united(const Rect& r) const {
    if (isNull()) return r.standardized();
    if (r.isNull()) return standardized();
    const double x0 = std::min(minX(), r.minX());
    const double y0 = std::min(minY(), r.minY());
    return {x0, y0, std::max(maxX(), r.maxX()) - x0, std::max(maxY(), r.maxY()) - y0};
}

Rect Rect::insetBy(double dx, double dy) const {
    if (isNull()) return *this;
    const Rect s = standardized();
    const double w = s.size.width - 2 * dx;
    const double h = s.size.height - 2 * dy;
    // On a 10 by 10 square, an inset of 5 leaves an empty rectangle and 6 leaves null; negative
    // insets grow it.
    if (w < 0 || h < 0) return null();
    return {s.origin.x + dx, s.origin.y + dy, w, h};
}

Rect Rect::offsetBy(double dx, double dy) const {
    if (isNull()) return *this;
    return {origin.x + dx, origin.y + dy, size.width, size.height};
}

Rect Rect::integral() const {
    if (isNull()) return *this;
    const double x0 = std::floor(minX());
    const double y0 = std::floor(minY());
    // x 0.5 with width 1 ends at 1.5, so the result runs from 0 to 2.
    return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
}

Json toJson(Point p) { return Json::array({p.x, p.y}); }
Json toJson(Size s) { return Json::array({s.width, s.height}); }
Json toJson(const Rect& r) { return Json::array({toJson(r.origin), toJson(r.size)}); }

Decoded<Point> readPoint(const Json& v, const std::string& path) {
    auto p = readPair(v, path);
    if (!p) return unexpected(p.error());
    return Point{p->first, p->second};
}

Decoded<Size> readSize(const Json& v, const std::string& path) {
    auto p = readPair(v, path);
    if (!p) return unexpected(p.error());
    return Size{p->first, p->second};
}

Decoded<Rect> readRect(const Json& v, const std::string& path) {
    if (!v.is_array()) return unexpected(typeMismatch(path, "Array<Any> but found " + std::string(v.type_name()) + " instead"));
    if (v.size() != 2) return unexpected(dataCorrupted(path, "Expected an origin and a size."));
    auto o = readPoint(v[0], joinPath(path, size_t{0}));
    if (!o) return unexpected(o.error());
    auto s = readSize(v[1], joinPath(path, size_t{1}));
    if (!s) return unexpected(s.error());
    return Rect{*o, *s};
}

}  // namespace norvale::platform
