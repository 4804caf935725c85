#pragma once
// What the framing bar shows and where its controls report: the picture's zoom for the slider,
// whether the reset button is enabled, and the owner's actions. The bar knows nothing of the
// bubble. Change signals fire only on real changes. GUI thread only.

#include <QObject>

#include <functional>

namespace norvale {

class BubbleFramingBarModel final : public QObject {
    Q_OBJECT
public:
    explicit BubbleFramingBarModel(QObject* parent = nullptr) : QObject(parent) {}

    double zoom() const { return m_zoom; }
    void setZoom(double zoom);
    bool canReset() const { return m_canReset; }
    void setCanReset(bool canReset);

    // The slider moved to a value; the model's zoom changes only when the owner sets it.
    std::function<void(double)> onZoom = [](double) {};
    // A slider drag started (true) or ended (false).
    std::function<void(bool)> onZoomEditingChanged = [](bool) {};
    std::function<void()> onReset = [] {};
    std::function<void()> onDone = [] {};

signals:
    void zoomChanged();
    void canResetChanged();

private:
    double m_zoom = 1;
    bool m_canReset = false;
};

}  // namespace norvale
