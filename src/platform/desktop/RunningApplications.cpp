/*
 * Lists the windows named in the root window's _NET_CLIENT_LIST and matches them to applications
 * by identifier or process. candidates gathers the small properties of the listed windows, the two
 * lookups pick the first match, and describe alone fetches the icon, which can be large. Icons
 * come from the window's own _NET_WM_ICON and, failing that, from the application's desktop file.
 * The queries run on a connection that the object owns.
 */
#include "platform/desktop/RunningApplications.h"

#include "platform/x11/XcbConnection.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QStandardPaths>
#include <QTextStream>

#include <xcb/xcb.h>

namespace norvale::platform {

namespace {
// Icons larger than this are not icons: refuse them rather than allocate what a peer asks.
constexpr uint32_t kMaxIconSide = 1024;
// 32-bit values of _NET_WM_ICON read at most (a few large images).
constexpr uint32_t kMaxIconLongs = 4 * 1024 * 1024;
}  // namespace

// The property is a run of images, each a width, a height and then width × height ARGB values.
// Walks them and keeps the largest by area, the earlier one on a tie; null when none decodes.
QImage decodeNetWmIcon(const std::vector<uint32_t>& data) {
    QImage best;
    size_t i = 0;
    while (i + 2 <= data.size()) {
        const uint32_t w = data[i], h = data[i + 1];
        // Without a usable size the start of the next image is unknown, so the walk ends and keeps
        // what it has found. The cap also holds the int products below to 1,048,576 at most.
        if (w == 0 || h == 0 || w > kMaxIconSide || h > kMaxIconSide) break;
        const size_t pixels = size_t(w) * h;
        // Subtracting from the size avoids a sum that could wrap; the loop condition guarantees
        // that i + 2 fits. A lone 32×32 icon is 1026 values: its 1024 pixels against 1026 - 0 - 2
        // = 1024 just fit.
        if (pixels > data.size() - i - 2) break;   // runs past the data
        if (best.isNull() || int(w) * int(h) > best.width() * best.height()) {
            QImage image(int(w), int(h), QImage::Format_ARGB32);
            for (uint32_t y = 0; y < h; ++y) {
                auto* line = reinterpret_cast<uint32_t*>(image.scanLine(int(y)));
                for (uint32_t x = 0; x < w; ++x) line[x] = data[i + 2 + size_t(y) * w + x];
            }
            best = image;
        }
        i += 2 + pixels;
    }
    return best;
}

QImage desktopFileIcon(const QString& bundleIdentifier, int sizePx) {
    // The identifier becomes a file name, and a slash would let it point outside the applications
    // directories.
    if (bundleIdentifier.isEmpty() || bundleIdentifier.contains(QLatin1Char('/'))) return {};
    // Window classes are often capitalised where the file name is not: "Terminal" also tries
    // terminal.desktop.
    const QStringList candidates = {bundleIdentifier + ".desktop", bundleIdentifier.toLower() + ".desktop"};
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        for (const QString& name : candidates) {
            QFile file(QDir(dir).filePath(name));
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
            QTextStream in(&file);
            bool inEntry = false;
            while (!in.atEnd()) {
                const QString line = in.readLine().trimmed();
                // Other groups, such as desktop actions, can carry an Icon of their own; only the
                // main entry's counts.
                if (line.startsWith(QLatin1Char('['))) inEntry = line == QLatin1String("[Desktop Entry]");
                if (!inEntry || !line.startsWith(QLatin1String("Icon="))) continue;
                const QString icon = line.mid(5).trimmed();
                QIcon found = QDir::isAbsolutePath(icon) ? QIcon(icon) : QIcon::fromTheme(icon);
                if (!found.isNull()) return found.pixmap(sizePx, sizePx).toImage();
                // The first Icon line found decides: if it can't be resolved, no further candidate
                // or directory is tried.
                return {};
            }
        }
    }
    return {};
}

std::unique_ptr<X11RunningApplications> X11RunningApplications::open(const char* displayName) {
    auto connection = XcbConnection::open(displayName);
    if (!connection) return nullptr;
    return std::unique_ptr<X11RunningApplications>(new X11RunningApplications(std::move(connection)));
}

X11RunningApplications::X11RunningApplications(std::unique_ptr<XcbConnection> connection)
    : m_connection(std::move(connection)) {
    m_connection->internAtoms({"_NET_CLIENT_LIST", "_NET_WM_PID", "_NET_WM_ICON", "_GTK_APPLICATION_ID", "UTF8_STRING"});
}

X11RunningApplications::~X11RunningApplications() = default;

std::vector<X11RunningApplications::Candidate> X11RunningApplications::candidates() {
    XcbConnection& x = *m_connection;
    xcb_connection_t* c = x.get();
    auto list = xcbReply(xcb_get_property_reply, c,
                         xcb_get_property(c, 0, x.root(), x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 65536));
    const std::vector<uint32_t> windows = XcbConnection::cardinals(list.get());
    struct Cookies {
        xcb_get_property_cookie_t pid, wmClass, appId;
    };
    // Send the requests for all windows first and collect the replies afterwards, so the replies
    // overlap instead of costing three round trips per window.
    std::vector<Cookies> cookies;
    for (uint32_t w : windows)
        cookies.push_back({xcb_get_property(c, 0, w, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
                           xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                           xcb_get_property(c, 0, w, x.atom("_GTK_APPLICATION_ID"), x.atom("UTF8_STRING"), 0, 256)});
    std::vector<Candidate> result;
    for (size_t i = 0; i < windows.size(); ++i) {
        auto pid = xcbReply(xcb_get_property_reply, c, cookies[i].pid);
        auto wmClass = xcbReply(xcb_get_property_reply, c, cookies[i].wmClass);
        auto appId = xcbReply(xcb_get_property_reply, c, cookies[i].appId);
        // WM_CLASS holds "instance\0class\0".
        const std::string classes = XcbConnection::bytes(wmClass.get());
        const size_t nul = classes.find('\0');
        // "term\0Terminal\0" first becomes "Terminal\0" and then "Terminal".
        std::string className = nul == std::string::npos ? std::string() : classes.substr(nul + 1);
        if (auto end = className.find('\0'); end != std::string::npos) className.resize(end);
        const QString id = QString::fromStdString(XcbConnection::bytes(appId.get()));
        // The GTK application ID wins over the class because it normally matches the desktop
        // file's name; a window without a PID gets 0.
        result.push_back({windows[i], int32_t(XcbConnection::cardinal(pid.get()).value_or(0)),
                          id.isEmpty() ? QString::fromStdString(className) : id});
    }
    return result;
}

RunningApplication X11RunningApplications::describe(const Candidate& candidate) {
    XcbConnection& x = *m_connection;
    xcb_connection_t* c = x.get();
    auto icon = xcbReply(xcb_get_property_reply, c,
                         xcb_get_property(c, 0, candidate.window, x.atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 0,
                                          kMaxIconLongs));
    RunningApplication app{candidate.processID, candidate.bundleIdentifier, {}};
    app.icon = decodeNetWmIcon(XcbConnection::cardinals(icon.get()));
    if (app.icon.isNull()) app.icon = desktopFileIcon(candidate.bundleIdentifier, 128);
    return app;
}

std::optional<RunningApplication> X11RunningApplications::withBundleIdentifier(const QString& bundleIdentifier) {
    // An application with several windows is described by the one listed first.
    for (const Candidate& candidate : candidates())
        if (candidate.bundleIdentifier == bundleIdentifier) return describe(candidate);
    return std::nullopt;
}

std::optional<RunningApplication> X11RunningApplications::withProcessID(int32_t processID) {
    for (const Candidate& candidate : candidates())
        if (candidate.processID == processID) return describe(candidate);
    return std::nullopt;
}

}  // namespace norvale::platform
