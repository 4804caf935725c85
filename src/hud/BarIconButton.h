#pragma once
// The bar's round icon buttons: 28 × 28, an icon in the text colour (faded when disabled) on a
// circle that shows while hovered or pressed (stronger with increased contrast, never when
// disabled). Only the circle takes clicks. GUI thread only.

#include <QToolButton>

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}

class BarIconButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kSize = 28;

    // `prefs` (not owned; may be null) gives the contrast setting.
    explicit BarIconButton(const platform::AccessibilityPrefs* prefs, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    // The circle's opacity now: 0 disabled; 0.18 m pressed; 0.09 m hovered; else 0 (m = 1.6
    // with increased contrast, else 1).
    double backgroundOpacity() const;
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const platform::AccessibilityPrefs* m_prefs;
    bool m_hovered = false;
};

}  // namespace norvale
