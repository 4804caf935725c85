#pragma once
// Draws one overlay's OverlayAppearance: the screen dimmed with an even-odd hole for the chosen
// thing, a tint over the thing under the pointer, an outline inside the hole and, for a region,
// eight handle dots. Without a compositing manager the dimming lies over a picture of the
// monitor taken before the overlay was shown (alpha over a live desktop needs a compositor).
// Hole and tint morph, and the tint fades, over a short ease-out driven by the scheduler's
// clock; Reduce Motion keeps the fades and drops the morphs. GUI thread.

#include "picker/OverlayAppearance.h"
#include "platform/core/Geometry.h"
#include "platform/core/Scheduler.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}

class PickerOverlayCanvas final : public QWidget {
    Q_OBJECT

public:
    static constexpr int64_t kAnimationNs = 180'000'000;
    static constexpr double kHandleDiameter = 9;

    // The strokes and fills of one contrast setting.
    struct Style {
        QColor dim;
        QColor highlightFill;
        QColor highlightStroke;
        double highlightWidth = 0;
        QColor outline;
        double outlineWidth = 0;
        QColor handleFill;
        QColor handleStroke;
        double handleWidth = 0;
        double handleShadowOpacity = 0;
        friend bool operator==(const Style&, const Style&) = default;
    };
    static Style style(const QColor& accent, bool increaseContrast);

    // `scheduler` and `prefs` are not owned and outlive the canvas.
    PickerOverlayCanvas(platform::Scheduler& scheduler, platform::AccessibilityPrefs& prefs, QWidget* parent = nullptr);
    ~PickerOverlayCanvas() override;

    // The monitor's picture painted under the dimming; a null image paints nothing there.
    void setBackdrop(QImage backdrop);
    // `offset` takes global rectangles into the canvas's y-up space. An appearance equal to the
    // current one changes nothing, whatever the offset.
    void showAppearance(const OverlayAppearance& appearance, platform::Point offset, bool animated);
    // Takes the strokes and fills of the current contrast preference and redraws.
    void applyStyle();

    const OverlayAppearance& current() const { return m_current; }
    const Style& currentStyle() const { return m_style; }
    bool isAnimating() const { return m_ticker.isValid() && !m_ticker.isCancelled(); }
    // How often a new appearance or style was taken (for checks that nothing was redrawn).
    int redrawCount() const { return m_redraws; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Shapes {
        std::optional<QRectF> hole;
        QRectF highlight;   // kept while the tint fades out
        double highlightOpacity = 0;
    };
    // A global rectangle in widget coordinates (y down).
    QRectF toWidget(const platform::Rect& global) const;
    void redraw(bool animated);
    void tick();
    Shapes shapesAt(double progress) const;

    platform::Scheduler& m_scheduler;
    platform::AccessibilityPrefs& m_prefs;
    OverlayAppearance m_current;
    platform::Point m_offset;
    Style m_style;
    QImage m_backdrop;
    int m_redraws = 0;

    // The animation runs from `m_from` to `m_to`; `m_animation` only eases the progress, its
    // time is set from the scheduler's clock on each tick.
    Shapes m_from;
    Shapes m_to;
    bool m_morphHole = false;
    bool m_morphHighlight = false;
    bool m_fadeHighlight = false;
    int64_t m_startNs = 0;
    QVariantAnimation m_animation;
    platform::TimerHandle m_ticker;
    Shapes m_shown;
};

}  // namespace norvale
