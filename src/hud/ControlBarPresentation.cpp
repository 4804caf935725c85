/*
 * Stores the new state before signalling, so slots reading isShown() see it.
 */
#include "hud/ControlBarPresentation.h"

namespace norvale {

void ControlBarPresentation::setShown(bool shown) {
    if (shown == m_isShown) return;
    m_isShown = shown;
    emit isShownChanged();
}

}  // namespace norvale
