/*
 * Answers where points and rectangles lie among a list of displays, and builds keys and titles.
 * The geometry functions work on DisplayInfo values in model coordinates, which displaysOf makes
 * from a monitor layout; they walk the list in order, so ties go to the earlier display.
 * displayIdentifier and screenForDisplayID look beyond their arguments, to the X server and to
 * Qt's screens.
 */
#include "capture/DisplayIdentity.h"

#include "platform/x11/X11ShareableContent.h"

#include <QGuiApplication>
#include <QScreen>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

constexpr double kFrameTolerance = 1;

// Compares origin and size, each within kFrameTolerance, so a window off by one point still counts
// as filling a display.
bool within(const platform::Rect& a, const platform::Rect& b) {
    return std::fabs(a.minX() - b.minX()) <= kFrameTolerance && std::fabs(a.minY() - b.minY()) <= kFrameTolerance &&
           std::fabs(a.width() - b.width()) <= kFrameTolerance && std::fabs(a.height() - b.height()) <= kFrameTolerance;
}

// 0 inside the frame or on its edge. For x 2000, y 500 and a frame from 0,0 to 1920,1080, dx is 80
// and dy 0, so the distance is 80.
double distance(platform::Point p, const platform::Rect& frame) {
    const double dx = std::max({frame.minX() - p.x, p.x - frame.maxX(), 0.0});
    const double dy = std::max({frame.minY() - p.y, p.y - frame.maxY(), 0.0});
    return std::hypot(dx, dy);
}

bool isWhitespaceOrNewline(QChar c) { return c.isSpace(); }

QString trimmed(const QString& s) {
    qsizetype start = 0, end = s.size();
    while (start < end && isWhitespaceOrNewline(s[start])) ++start;
    while (end > start && isWhitespaceOrNewline(s[end - 1])) --end;
    return s.mid(start, end - start);
}

// Window titles come from other programs: control characters (embedded line breaks, escapes)
// would break the one-line texts they end up in, so each becomes a space.
QString withoutControlCharacters(QString s) {
    for (QChar& c : s) {
        // Format characters, such as zero-width and direction marks, are replaced too.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = QChar(' ');
    }
    return s;
}

}  // namespace

std::vector<DisplayInfo> displaysOf(const platform::DisplayLayout& layout) {
    std::vector<DisplayInfo> result;
    for (const platform::ShareableDisplay& d : layout.displays) {
        if (d.displayID == 0) continue;   // a display without an identifier cannot be named later
        result.push_back({d.displayID, d.name, layout.rootSpace.toModel(d.frame), d.pointPixelScale, d.isPrimary,
                          d.safeAreaTopInset});
    }
    return result;
}

std::optional<DisplayInfo> displayContaining(platform::Point point, const std::vector<DisplayInfo>& displays) {
    if (displays.empty()) return std::nullopt;
    for (const DisplayInfo& d : displays) {
        if (d.frame.contains(point)) return d;
    }
    // Reached only for a point in no frame, such as one in a gap between monitors.
    const DisplayInfo* best = &displays.front();
    double bestDistance = distance(point, best->frame);
    for (const DisplayInfo& d : displays) {
        const double dd = distance(point, d.frame);
        if (dd < bestDistance) {
            best = &d;
            bestDistance = dd;
        }
    }
    return *best;
}

std::optional<DisplayInfo> displayBestMatching(const platform::Rect& rect, const std::vector<DisplayInfo>& displays) {
    std::optional<DisplayInfo> best;
    double bestArea = 0;
    for (const DisplayInfo& d : displays) {
        const platform::Rect overlap = rect.intersected(d.frame);
        if (overlap.isNull()) continue;
        const double area = overlap.width() * overlap.height();
        // Strictly greater keeps the first of equal overlaps; frames that merely touch have no
        // area and never win.
        if (area > 0 && area > bestArea) {
            best = d;
            bestArea = area;
        }
    }
    return best;
}

std::optional<uint32_t> displayIDMatchingFrame(const platform::Rect& rect, const std::vector<DisplayInfo>& displays) {
    for (const DisplayInfo& d : displays) {
        if (within(rect, d.frame)) return d.id;
        // With a height of 1080 and an inset of 32, a window 1048 high at the same origin also
        // matches.
        if (d.safeAreaTopInset > 0) {
            // In model coordinates the strip under the housing is the top of the frame, so the
            // origin stays and the height shrinks.
            const platform::Rect below{d.frame.minX(), d.frame.minY(), d.frame.width(),
                                       d.frame.height() - d.safeAreaTopInset};
            if (within(rect, below)) return d.id;
        }
    }
    return std::nullopt;
}

QString displayIdentifier(uint32_t displayID) {
    if (const std::optional<QString> name = platform::x11MonitorName(displayID); name && !name->isEmpty()) {
        static const QUuid kNamespace(QStringLiteral("{5a3c1f2e-8b7d-4e61-9c0a-2f4d6b8e1a37}"));
        // A version 5 UUID is a hash of namespace and name, so the same monitor name gives the
        // same key each time. Changing the namespace or the prefix would change the keys.
        return QUuid::createUuidV5(kNamespace, QStringLiteral("monitor:") + *name).toString(QUuid::WithoutBraces).toUpper();
    }
    return QStringLiteral("display-") + QString::number(displayID);
}

QScreen* screenForDisplayID(uint32_t displayID, const std::vector<DisplayInfo>& displays) {
    auto info = std::find_if(displays.begin(), displays.end(), [&](const DisplayInfo& d) { return d.id == displayID; });
    // The monitor name is the link between the two lists, so a display without one gives null.
    if (info == displays.end() || info->name.isEmpty()) return nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == info->name) return screen;
    }
    return nullptr;
}

QString fullScreenTitle(const QString& appName) {
    return (appName.isEmpty() ? QStringLiteral("App") : appName) + QStringLiteral(" (full screen)");
}

// Control characters become spaces before trimming, so one at either end vanishes. "Editor" and
// "notes.txt" give "Editor — notes.txt"; a title equal to the application's name is not repeated,
// and two empty texts give "Window".
QString windowTitle(const QString& appName, const QString& title) {
    const QString app = trimmed(withoutControlCharacters(appName));
    const QString name = trimmed(withoutControlCharacters(title));
    if (!app.isEmpty()) {
        if (name.isEmpty() || name == app) return app;
        return app + QStringLiteral(" — ") + name;
    }
    return name.isEmpty() ? QStringLiteral("Window") : name;
}

// The display is named only when there are at least two and its name is known.
QString spaceTitle(const QString& displayName, int displayCount) {
    if (displayCount < 2 || displayName.isEmpty()) return QStringLiteral("This Space");
    return QStringLiteral("This Space on ") + displayName;
}

}  // namespace norvale
