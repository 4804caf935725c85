#pragma once
// The applications that have windows on the desktop, found by application id or process id,
// with their icons. The X11 implementation reads the window manager's client list; tests put
// a fake in its place. GUI thread only.

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace norvale::platform {

class XcbConnection;

struct RunningApplication {
    int32_t processID = 0;
    QString bundleIdentifier;
    QImage icon;   // null when the application offers none
};

class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // The first application with that id, in the window manager's client-list order.
    virtual std::optional<RunningApplication> withBundleIdentifier(const QString& bundleIdentifier) = 0;
    virtual std::optional<RunningApplication> withProcessID(int32_t processID) = 0;
};

// The largest image of a _NET_WM_ICON property (width, height, then width × height ARGB
// pixels, repeated). Another program writes it: an image whose size is zero, too large or
// runs past the data ends the reading, and nothing readable gives a null image.
QImage decodeNetWmIcon(const std::vector<uint32_t>& cardinals);

// The icon named by the Icon= line of an application's desktop file in the XDG application
// folders ($XDG_DATA_HOME and $XDG_DATA_DIRS, "applications/<id>.desktop"); null when none.
QImage desktopFileIcon(const QString& bundleIdentifier, int sizePx);

// Over the X server: an application is the owner of managed windows; its id is the window's
// application id (_GTK_APPLICATION_ID) or else the class part of WM_CLASS, its process id
// _NET_WM_PID, its icon the window's _NET_WM_ICON or else its desktop file's icon.
class X11RunningApplications : public RunningApplications {
public:
    // Null when no X server answers.
    static std::unique_ptr<X11RunningApplications> open(const char* displayName = nullptr);
    ~X11RunningApplications() override;

    std::optional<RunningApplication> withBundleIdentifier(const QString& bundleIdentifier) override;
    std::optional<RunningApplication> withProcessID(int32_t processID) override;

private:
    explicit X11RunningApplications(std::unique_ptr<XcbConnection> connection);
    struct Candidate {
        uint32_t window;
        int32_t processID;
        QString bundleIdentifier;
    };
    std::vector<Candidate> candidates();
    RunningApplication describe(const Candidate& candidate);

    std::unique_ptr<XcbConnection> m_connection;
};

}  // namespace norvale::platform
