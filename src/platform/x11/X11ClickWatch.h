#pragma once
// Hears every click (left, middle or right button press) anywhere on the X server, whichever
// client it lands on, through XInput 2 raw presses on its own connection, read on the GUI
// thread. A raw press names no window, so each click is reported with the top-level window
// under the pointer at that moment (a window manager's frame for a managed window, our own
// override-redirect panels themselves; 0 over the bare root). Selected only while it lives.

#include <cstdint>
#include <functional>
#include <memory>

namespace norvale::platform {

class X11ClickWatch {
public:
    using Handler = std::function<void(uint32_t topLevelWindow)>;
    // Null when no X server answers or it lacks XInput 2. GUI thread.
    static std::unique_ptr<X11ClickWatch> open(Handler onClick);
    ~X11ClickWatch();
    X11ClickWatch(const X11ClickWatch&) = delete;
    X11ClickWatch& operator=(const X11ClickWatch&) = delete;

    struct Private;

private:
    explicit X11ClickWatch(std::shared_ptr<Private> d);
    // Shared with the reading slot, so a handler may destroy the watch while it runs.
    const std::shared_ptr<Private> d;
};

}  // namespace norvale::platform
