#pragma once
// Where the pointer is, in the model's global space (points, origin at the bottom-left corner of
// the primary monitor, y up). A seam: the picker asks it, tests answer with a fixed point.

#include "platform/core/Geometry.h"

#include <memory>

namespace norvale::platform {

class PointerSource {
public:
    virtual ~PointerSource() = default;
    virtual Point location() const = 0;
};

// The X server's pointer, converted through the root space of the primary monitor as it is when
// asked. Null when no X server answers. Any thread; each call is one short round trip.
std::unique_ptr<PointerSource> openX11PointerSource();

// Stays where a test puts it.
class FixedPointerSource final : public PointerSource {
public:
    explicit FixedPointerSource(Point p = {}) : m_location(p) {}
    Point location() const override { return m_location; }
    void moveTo(Point p) { m_location = p; }

private:
    Point m_location;
};

}  // namespace norvale::platform
