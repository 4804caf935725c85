/*
 * Stores each changed value before its signal, so a slot that reads the model back gets the new
 * one.
 */
#include "camera/BubbleFramingBarModel.h"

namespace norvale {

void BubbleFramingBarModel::setZoom(double zoom) {
    if (zoom == m_zoom) return;
    m_zoom = zoom;
    emit zoomChanged();
}

void BubbleFramingBarModel::setCanReset(bool canReset) {
    if (canReset == m_canReset) return;
    m_canReset = canReset;
    emit canResetChanged();
}

}  // namespace norvale
