#pragma once
// The status item's view on this desktop: the platform's status item (a tray icon, or the
// floating panel while no tray runs) showing our icons and texts. The idle and paused icons
// come in a dark and a light tone, picked by the application palette's window colour.
// GUI thread only.

#include "app/StatusItemView.h"
#include "platform/desktop/StatusItem.h"

#include <QIcon>

namespace norvale {

// The icon of a mode, dark or light as the palette asks.
QIcon statusIcon(StatusIcon icon);

class DesktopStatusItemView final : public StatusItemView {
public:
    DesktopStatusItemView();

    void setAppearance(const StatusItemAppearance& appearance) override;
    void setMenu(QMenu* menu) override;

    platform::StatusItem& item() { return m_item; }

private:
    platform::StatusItem m_item;
};

}  // namespace norvale
