#pragma once
// Plain geometry values in the model's coordinate space (origin bottom-left of the main
// display, y up, for global rectangles), compared exactly.

#include "platform/core/Json.h"

#include <algorithm>
#include <cmath>

namespace norvale::platform {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}
    constexpr Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    static Rect null() { return {INFINITY, INFINITY, 0, 0}; }

    bool isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
    bool isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }
    // With a positive width and height.
    Rect standardized() const;
    double minX() const { return std::min(origin.x, origin.x + size.width); }
    double maxX() const { return std::max(origin.x, origin.x + size.width); }
    double minY() const { return std::min(origin.y, origin.y + size.height); }
    double maxY() const { return std::max(origin.y, origin.y + size.height); }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double width() const { return std::fabs(size.width); }
    double height() const { return std::fabs(size.height); }
    Point center() const { return {midX(), midY()}; }
    // minX <= x < maxX and minY <= y < maxY.
    bool contains(Point p) const;
    bool contains(const Rect& r) const;
    bool intersects(const Rect& r) const;
    // The null rectangle when the two do not overlap.
    Rect intersected(const Rect& r) const;
    Rect united(const Rect& r) const;
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const;
    // Smallest rectangle of whole numbers that contains this one.
    Rect integral() const;

    friend bool operator==(const Rect&, const Rect&) = default;
};

Json toJson(Point p);
Json toJson(Size s);
Json toJson(const Rect& r);
Decoded<Point> readPoint(const Json& v, const std::string& path);
Decoded<Size> readSize(const Json& v, const std::string& path);
Decoded<Rect> readRect(const Json& v, const std::string& path);

}  // namespace norvale::platform
