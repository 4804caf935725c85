#pragma once
// What the take flow needs of the floating camera bubble. GUI thread.

#include "platform/core/Geometry.h"
#include "session/BubbleStyle.h"

namespace norvale {

class BubblePresenting {
public:
    virtual ~BubblePresenting() = default;
    // The recorded area the bubble must stay inside; an equal value changes nothing.
    virtual void setContentRect(const platform::Rect& rect) = 0;
    // The bubble's look with its live centre and size.
    virtual BubbleStyle style() const = 0;
};

}  // namespace norvale
