#pragma once
// The seconds the countdown shows; observers hear only real changes. GUI thread only.

#include <QObject>

namespace norvale {

class CountdownState final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    int remaining() const { return m_remaining; }
    void setRemaining(int remaining);

signals:
    void remainingChanged();

private:
    int m_remaining = 0;
};

}  // namespace norvale
