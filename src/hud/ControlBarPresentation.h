#pragma once
// Whether the control bar is on screen, for the bar's views (only a shown bar reads levels and
// redraws). Observers hear only real changes. GUI thread only.

#include <QObject>

namespace norvale {

class ControlBarPresentation final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isShown() const { return m_isShown; }
    void setShown(bool shown);

signals:
    void isShownChanged();

private:
    bool m_isShown = false;
};

}  // namespace norvale
