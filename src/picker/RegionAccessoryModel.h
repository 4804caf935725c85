#pragma once
// The size the region accessory shows: the drawn region's size in points. The chrome sets it
// whenever the region changes; only a different size is announced. GUI thread.

#include "platform/core/Geometry.h"

#include <QObject>

namespace norvale {

class RegionAccessoryModel final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    platform::Size size() const { return m_size; }
    void setSize(platform::Size size);

signals:
    void sizeChanged();

private:
    platform::Size m_size;
};

}  // namespace norvale
