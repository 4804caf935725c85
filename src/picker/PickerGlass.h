#pragma once
// The picker's frosted panels (the region accessory, the more-windows button, the Space strip,
// the window list) as painted shapes: a light translucent fill with a faint rim, and a
// 1-point outline at 60 % of the text colour when the user asks for more contrast. The shapes
// lie inside one top-level window, so they blend with what is under them even without a
// compositing manager.

#include <QPainterPath>
#include <QPalette>

class QPainter;

namespace norvale {

struct PickerGlass {
    static void paint(QPainter& painter, const QPainterPath& shape, const QPalette& palette, bool increasedContrast);
    // A rectangle with rounded corners; a capsule when the radius is half the height.
    static QPainterPath roundedRect(const QRectF& rect, double radius);
};

}  // namespace norvale
