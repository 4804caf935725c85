#pragma once
// The countdown's floating panel: 216 × 216 points at the countdown level, shaped to its disc,
// and transparent to the pointer (clicks reach what lies beneath). It draws the number of
// seconds left in a disc and gives it a short pop at every change, unless motion is reduced or
// no compositing manager runs.
// It swallows every key it receives (it only gets the keyboard when the Escape grab failed, and
// then Escape is handed to `onEscape`). GUI thread only.

#include "platform/desktop/FloatingPanel.h"
#include "platform/desktop/FrameTicker.h"

#include <functional>
#include <memory>
#include <optional>

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}
class CountdownState;

class CountdownPanel final : public platform::FloatingPanel {
    Q_OBJECT
public:
    static constexpr int kPanelSize = 216;
    static constexpr int kDiscSize = 160;

    // `state` and `prefs` are not owned and outlive the panel.
    CountdownPanel(const CountdownState& state, const platform::AccessibilityPrefs& prefs,
                   std::unique_ptr<platform::FrameTicker> ticker);
    ~CountdownPanel() override;

    std::function<void()> onEscape;

    // The disc's scale now (1 at rest; up to 1.08 during a pop).
    double scale() const { return m_scale; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void remainingChanged();
    void step(const platform::FrameTime& frame);
    void setScale(double scale);

    const CountdownState& m_state;
    const platform::AccessibilityPrefs& m_prefs;
    const std::unique_ptr<platform::FrameTicker> m_ticker;
    double m_scale = 1;
    std::optional<int64_t> m_popStartNs;
};

}  // namespace norvale
