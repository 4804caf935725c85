/*
 * Joins title and accessibility label with a line break, or gives the label alone.
 */
#include "app/StatusItemView.h"

namespace norvale {

QString trayToolTip(const StatusItemAppearance& appearance) {
    if (appearance.title.isEmpty()) return appearance.accessibilityLabel;
    return appearance.title + QLatin1Char('\n') + appearance.accessibilityLabel;
}

}  // namespace norvale
