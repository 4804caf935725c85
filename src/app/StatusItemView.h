#pragma once
// The seam between the status item's controller and the desktop: what the item shows and which
// menu a click opens. DesktopStatusItemView puts it into the tray (or a floating panel while no
// tray runs); tests put a fake in its place. GUI thread only.

#include <QString>

#include <functional>
#include <optional>

class QMenu;

namespace norvale {

enum class StatusIcon { idle, recording, paused };

// Everything the item shows for one mode and elapsed time.
struct StatusItemAppearance {
    StatusIcon icon = StatusIcon::idle;
    bool imageOnly = true;               // no title beside the image
    QString title;                       // elapsed time or "Saving…"; empty when idle
    std::optional<QString> toolTip;      // "Stop recording" while a take runs
    QString accessibilityLabel;
    friend bool operator==(const StatusItemAppearance&, const StatusItemAppearance&) = default;
};

// The one text a tray icon can carry: the title (when there is one) above the accessibility
// label, since the tray shows neither beside the icon and reads out nothing else.
QString trayToolTip(const StatusItemAppearance& appearance);

class StatusItemView {
public:
    virtual ~StatusItemView() = default;

    virtual void setAppearance(const StatusItemAppearance& appearance) = 0;
    // The menu that any click opens (not owned; outlives the view's use of it); none: a click
    // calls onClick instead.
    virtual void setMenu(QMenu* menu) = 0;

    // Any click while no menu is attached.
    std::function<void()> onClick = [] {};
};

}  // namespace norvale
