#pragma once
// What the take coordinator asks of the source picker.

#include <cstdint>
#include <optional>

namespace norvale {

class SourcePicking {
public:
    virtual ~SourcePicking() = default;
    // The desktop's active window before the picker took the keyboard (an X11 window), given
    // back when the user cancels; none when it was one of ours.
    virtual std::optional<uint32_t> previouslyActiveApplication() const = 0;
    virtual void setPreviouslyActiveApplication(std::optional<uint32_t> window) = 0;
    // The display on which the control bar goes while picking.
    virtual std::optional<uint32_t> anchorDisplayID() const = 0;
    virtual void present() = 0;
    // Makes the window under the pointer the choice when none is chosen.
    virtual void chooseHoveredWindow() = 0;
    // Stores a region selection as its display's last region.
    virtual void rememberRegion() = 0;
    virtual void close() = 0;
};

}  // namespace norvale
