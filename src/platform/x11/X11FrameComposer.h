#pragma once
// Builds one BGRA picture of a root-window area or of one window through its own xcb
// connection: MIT-SHM reads into a reused segment; with XComposite, windows on the leave-out
// list are painted over from the named pixmaps of the windows below and above them, so they
// never show; without XComposite it falls back to the plain root grab. Draws the pointer
// (XFixes) and click marks (XInput2 raw button presses). Used from one thread only.

#include "platform/core/Expected.h"
#include "platform/core/Geometry.h"
#include "platform/x11/X11ScreenStream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvale::platform {

class X11FrameComposer {
public:
    using Error = X11ScreenStream::Error;

    struct Image {
        const uint8_t* data = nullptr;   // BGRX, valid until the next grab
        int width = 0;
        int height = 0;
        int stride = 0;
    };

    static Expected<std::unique_ptr<X11FrameComposer>, Error> connect(const std::string& displayName);
    ~X11FrameComposer();
    X11FrameComposer(const X11FrameComposer&) = delete;
    X11FrameComposer& operator=(const X11FrameComposer&) = delete;

    bool hasComposite() const;
    // The monitor's rectangle in root pixels, or none when no monitor has that name.
    Expected<std::optional<Rect>, Error> monitorRect(const std::string& name);
    // Checks that the configured window or monitor exists (for a clean failure at start).
    Expected<void, Error> validate(const X11ScreenStream::Configuration& configuration);
    // Grabs the picture. No image (and no error) when there is nothing to show now, for
    // example while the recorded window is unmapped.
    Expected<std::optional<Image>, Error> grab(const X11ScreenStream::Configuration& configuration,
                                               int64_t nowNs);
    // Forgets which windows were examined for the leave-out rule.
    void forgetWindowClassification();

private:
    struct Private;
    explicit X11FrameComposer(std::unique_ptr<Private> p);
    std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
