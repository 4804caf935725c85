#pragma once
// A bubble laid out in a content rectangle: its normalised centre (y down from the top) and its
// size as a fraction of the content's shorter side. Every operation keeps the whole bubble
// inside the content. Shared by the live bubble, the take coordinator and the editor overlay.

#include "platform/core/Geometry.h"

namespace norvale {

struct BubbleLayout {
    platform::Rect content;   // y up, as the screens' coordinates
    platform::Point center;
    double size = 0;

    BubbleLayout(const platform::Rect& content, platform::Point center, double size);
    // The default placement: the bubble in the bottom-left corner, off the edges by 4 % of the
    // content's shorter side.
    BubbleLayout(const platform::Rect& content, double size);

    double side() const;
    // The centre in the content's coordinates.
    platform::Point centerPoint() const;
    // The bubble's square in the content's coordinates.
    platform::Rect bubbleRect() const;

    void moveCenter(platform::Point point);
    void setSize(double newSize);
    void setSide(double sideLength, platform::Point centerPoint);

    friend bool operator==(const BubbleLayout&, const BubbleLayout&) = default;

private:
    platform::Point normalized(platform::Point point) const;
};

}  // namespace norvale
