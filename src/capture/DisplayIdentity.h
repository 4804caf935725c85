#pragma once
// Geometric questions about the displays (which holds a point, which a rectangle mostly lies
// on, whether a window fills one), a stable key per display, and the texts under which
// sources are shown and takes are titled. No state.

#include "session/DisplayInfo.h"
#include "session/Formatters.h"
#include "platform/x11/ShareableContent.h"

#include <QString>

#include <optional>
#include <vector>

class QScreen;

namespace norvale {

// The displays of a monitor layout, in its order, frames converted to model coordinates.
std::vector<DisplayInfo> displaysOf(const platform::DisplayLayout& layout);

// The display holding `point`, else the nearest (the first of equally near ones); none only
// for an empty list.
std::optional<DisplayInfo> displayContaining(platform::Point point, const std::vector<DisplayInfo>& displays);
// The display `rect` overlaps most (positive area; the first of equal ones), or none.
std::optional<DisplayInfo> displayBestMatching(const platform::Rect& rect, const std::vector<DisplayInfo>& displays);
// The display whose frame `rect` fills within a point, also when it stops below the display's
// top safe-area inset.
std::optional<uint32_t> displayIDMatchingFrame(const platform::Rect& rect, const std::vector<DisplayInfo>& displays);
// A key for remembering things per display that survives restarts of the X server: a UUID made
// from the monitor's name, or "display-" and the number when the monitor cannot be named.
QString displayIdentifier(uint32_t displayID);
// The application's screen for a display (matched by monitor name), or null. GUI thread.
QScreen* screenForDisplayID(uint32_t displayID, const std::vector<DisplayInfo>& displays);

QString fullScreenTitle(const QString& appName);
QString windowTitle(const QString& appName, const QString& title);
QString spaceTitle(const QString& displayName, int displayCount);

}  // namespace norvale
