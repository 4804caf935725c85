#pragma once
// The floating panel that draws the outline: at the outline level, transparent to the pointer,
// and covering only the line and its halo. Without a compositing manager the panel is shaped
// to the halo's stroke (dashes included), so what lies inside the ring is the desktop itself
// and not the panel's background, and opacities become fixed colours (a paler blue while
// counting down, a dark grey halo). With one it draws on an ARGB visual with real opacity.
// GUI thread only.

#include "hud/RecordingOutline.h"
#include "platform/desktop/FloatingPanel.h"

#include <QColor>
#include <QPainterPath>

#include <optional>
#include <vector>

namespace norvale {

class RecordingOutlinePanel final : public platform::FloatingPanel {
    Q_OBJECT
public:
    RecordingOutlinePanel();

    // Sets the line's path and widths for an outline; skipped when only the panel's origin
    // changed since the last trace.
    void trace(const RecordingOutline::Outline& outline, const std::optional<std::vector<double>>& dash);
    // Sets the colours and opacity of a phase's style.
    void apply(const RecordingOutline::Style& style, const std::optional<std::vector<double>>& dash);

    const std::optional<RecordingOutline::Outline>& traced() const { return m_traced; }
    const std::optional<std::vector<double>>& dash() const { return m_dash; }
    int traceCount() const { return m_traceCount; }
    // The colours drawn now (fixed colours without a compositing manager).
    QColor strokeColor() const;
    QColor haloColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyDash(const std::optional<std::vector<double>>& dash);
    void updateMask();
    QPen pen(double width, const QColor& color) const;

    std::optional<RecordingOutline::Outline> m_traced;
    QPainterPath m_path;   // in the panel's (Qt) coordinates
    std::optional<std::vector<double>> m_dash;
    RecordingOutline::Style m_style;
    int m_traceCount = 0;
};

}  // namespace norvale
