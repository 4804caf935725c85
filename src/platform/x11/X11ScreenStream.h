#pragma once
// A screen stream on X11: keeps one area of the root window (or one window with its frame) up
// to date on a capture thread of its own, leaves chosen windows out of the picture, draws the
// pointer and click marks, converts to BGRA or NV12 and hands a frame to a handler whenever
// something changed: the picture (grabbed as soon as the server reports drawing in it, no
// faster than the configured rate over time), the pointer or a fading click mark (looked at
// once per frame interval). A still screen hands its last picture on again (the same pixel
// buffer, not a copy) at the first look at least a twentieth of a second after the last frame,
// so that an encoder and a movie's fragments never wait for a change. A picture one pixel wider
// or higher than the output (an odd size made even) loses its last column or row and is never
// scaled. The area follows its monitor when that moves or resizes, and the root window when it
// is resized. The handler runs on the capture thread; it should only queue the frame elsewhere.

#include "platform/core/Expected.h"
#include "platform/core/Geometry.h"
#include "platform/core/HostClock.h"
#include "platform/media/PixelBuffer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvale::platform {

class X11FrameComposer;

class X11ScreenStream {
public:
    struct Configuration {
        std::string displayName;                 // the X display; empty for $DISPLAY
        // The RandR monitor that holds the picture; its removal ends the stream and its
        // resizing is reported. Absent for a window or when monitors are not tracked.
        std::optional<std::string> monitorName;
        Rect displayRect;                        // the monitor in root pixels, y down
        std::optional<Rect> sourceRect;          // part of displayRect, relative to its corner
        std::optional<uint32_t> windowID;        // capture this window alone
        std::vector<uint32_t> excludedWindowIDs; // left out of display pictures
        std::vector<int64_t> excludedProcessIDs; // windows whose _NET_WM_PID is one of these
        int width = 2;                           // output size in pixels (the picture is fitted)
        int height = 2;
        PixelFormat pixelFormat = PixelFormat::bgra;
        // Frames come no faster than this over time; one may come up to a quarter of it early
        // after a pause or a late frame.
        int64_t minimumFrameIntervalNs = kNsPerSecond / 60;
        bool showsCursor = true;
        bool showsClicks = false;
        // Frames handed on whose Frame (every copy of it) still lives; a change beyond this
        // many waits for the next frame and is counted. 0 for no limit.
        int maximumFramesInFlight = 5;
        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    // BGRA pictures are opaque; NV12 uses BT.709 coefficients in video range.
    struct Frame {
        int64_t hostTimeNs = 0;                  // when the picture was taken
        PixelBuffer pixels;                      // never null in a delivered frame
        // Counts the frame as in flight until the last copy of the Frame is gone; the pixels
        // may be kept longer.
        std::shared_ptr<void> inFlight;
    };

    struct Error {
        enum class Code {
            connectionFailed,    // the display could not be opened or lacks what we need
            sourceUnavailable,   // the recorded window was destroyed or the monitor removed
            connectionLost,      // the X connection broke while capturing
            failed,              // anything else
        };
        Code code = Code::failed;
        std::string description;
        friend bool operator==(const Error&, const Error&) = default;
    };

    struct Statistics {
        uint64_t delivered = 0;
        uint64_t dropped = 0;           // frame intervals missed because the capture ran late, while the picture changed
        uint64_t droppedInFlight = 0;   // changed pictures not handed on: too many frames in flight
        uint64_t grabs = 0;             // times the picture was brought up to date, with or without a frame
    };

    struct Handlers {
        std::function<void(Frame)> frame;
        // The stream ended by itself; called once, from the capture thread.
        std::function<void(Error)> stopped;
        // The monitor's rectangle changed (root pixels); the stream already records it there.
        std::function<void(Rect)> displayChanged;
    };

    X11ScreenStream(Configuration configuration, Handlers handlers);
    ~X11ScreenStream();
    X11ScreenStream(const X11ScreenStream&) = delete;
    X11ScreenStream& operator=(const X11ScreenStream&) = delete;

    // Connects, checks the window or monitor, and makes what the first frames need: the shared
    // memory of the grabbed area with every page in memory, the pool's frames and the picture
    // they start from. Worth calling ahead (while a countdown runs), so that the first frame
    // after start() is not held up by it; start() does what was not done. Fails as start() does.
    Expected<void, Error> prepare();
    // Prepares unless already prepared and starts the capture thread. Fails when the display
    // cannot be opened, the window or monitor does not exist, or shared memory cannot be set up.
    Expected<void, Error> start();
    // Stops the capture thread; no handler runs after it returns. Call it from a thread other
    // than the capture thread.
    void stop();
    // Takes effect from the next frame; the output size and pixel format are kept.
    void updateConfiguration(Configuration configuration);
    // Examines every window again for the leave-out rule (windows opened since).
    void reapplyFilter();
    Statistics statistics() const;
    bool isRunning() const { return m_running.load(); }
    // Frames made and waiting for the capture thread to fill them; only while it does not run
    // (after prepare(), or after stop()).
    size_t idleFrameCount() const;

private:
    struct Private;
    void run();

    const Handlers m_handlers;
    std::unique_ptr<Private> d;
    std::atomic<bool> m_running{false};
};

}  // namespace norvale::platform
