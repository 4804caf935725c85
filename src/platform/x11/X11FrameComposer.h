#pragma once
// Keeps one BGRX picture of a root-window area or of one window up to date through its own xcb
// connection. The X Damage extension says which parts changed since the last grab, and only
// those are read (MIT-SHM, into a reused segment), so a still screen costs a round trip or two
// per look; drawing elsewhere on the screen is told apart by where the server reports it and
// never read. With XComposite, windows on the leave-out list (found at any depth below a
// frame, and examined again whenever a window is mapped or reparented) are painted over, within
// their shape, from the desktop and the named pixmaps of the windows below and above them. The
// desktop is the wallpaper pixmap when one is published, else what a compositing manager draws
// where no window is, else the root window's own background (a plain colour or a tile); without
// XComposite it falls back to the plain root grab. A window is recorded with its window
// manager's frame; outside a shaped window's shape the picture shows what the screen shows
// there, as it changes. The pointer (XFixes) and click marks (XInput2 raw button presses) are
// not part of the picture: drawOverlays() paints them onto a copy. Used from one thread only.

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

    // A rectangle of whole pixels.
    struct PixelRect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool isEmpty() const { return width <= 0 || height <= 0; }
        friend bool operator==(const PixelRect&, const PixelRect&) = default;
    };

    struct Picture {
        const uint8_t* data = nullptr;   // BGRX without pointer or marks; valid until the next grab
        int width = 0;
        int height = 0;
        int stride = 0;
        // The parts that differ from the previous picture (all of it when its size or place
        // changed, or after nothing could be shown for a while), in picture pixels.
        std::vector<PixelRect> changed;
        // The pointer moved, changed shape, came or went, or click marks are fading or just gone.
        bool overlayChanged = false;
        // Where the pointer and the marks are drawn now, in picture pixels, clipped to it.
        std::vector<PixelRect> overlay;
    };

    static Expected<std::unique_ptr<X11FrameComposer>, Error> connect(const std::string& displayName);
    ~X11FrameComposer();
    X11FrameComposer(const X11FrameComposer&) = delete;
    X11FrameComposer& operator=(const X11FrameComposer&) = delete;

    bool hasComposite() const;
    bool hasDamage() const;
    // The monitor's rectangle in root pixels, or none when no monitor has that name. Also reads
    // the root window's size again, so a resized root is followed.
    Expected<std::optional<Rect>, Error> monitorRect(const std::string& name);
    // Reads the root window's size again.
    Expected<void, Error> refreshRootSize();
    // Checks that the configured window or monitor exists (for a clean failure at start).
    Expected<void, Error> validate(const X11ScreenStream::Configuration& configuration);
    // Sets up the shared memory of the configured area's pictures and makes every page of it,
    // on both sides of the connection, so that the first grab copies at full speed. Optional:
    // grab() sets up what it lacks.
    Expected<void, Error> prepare(const X11ScreenStream::Configuration& configuration);
    // Brings the picture up to date. No picture (and no error) when there is nothing to show
    // now, for example while the recorded window is unmapped. `displayRect` of the
    // configuration is where the display lies now.
    Expected<std::optional<Picture>, Error> grab(const X11ScreenStream::Configuration& configuration, int64_t nowNs);
    // Paints the pointer and the click marks of the last grab onto `pixels` (BGRX), which hold
    // `region` of the picture.
    void drawOverlays(uint8_t* pixels, int stride, const PixelRect& region,
                      const X11ScreenStream::Configuration& configuration, int64_t nowNs) const;
    // Forgets which windows were examined for the leave-out rule.
    void forgetWindowClassification();
    // The connection's socket: readable when the server has sent something for takeEvents().
    int fileDescriptor() const;
    // Reads what the server sent (and sends what waits to be sent), and tells whether the
    // picture was drawn on since the last grab (drawing elsewhere on its drawable does not
    // count), or the connection broke, so that a grab is due. Events that arrived with replies are kept in memory, not in the socket: call this
    // before waiting on fileDescriptor().
    bool takeEvents(const X11ScreenStream::Configuration& configuration, int64_t nowNs);

private:
    struct Private;
    explicit X11FrameComposer(std::unique_ptr<Private> p);
    std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
