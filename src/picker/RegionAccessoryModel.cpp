/*
 * Stores the size and signals only when the value differs.
 */
#include "picker/RegionAccessoryModel.h"

namespace norvale {

void RegionAccessoryModel::setSize(platform::Size size) {
    if (size == m_size) return;
    m_size = size;
    emit sizeChanged();
}

}  // namespace norvale
