#pragma once
// The camera bubble's floating panel: a frameless panel at the bubble's level whose only
// content is the CameraBubbleView. Its outline follows the view's shape (an X shape mask
// without a compositing manager). It never takes the focus and shows tooltips although it is
// never active. GUI thread only.

#include "camera/CameraBubbleView.h"
#include "platform/desktop/FloatingPanel.h"

namespace norvale {

class CameraBubblePanel final : public platform::FloatingPanel {
    Q_OBJECT
public:
    CameraBubblePanel(platform::AccessibilityPrefs& prefs, const FrameTickerFactory& makeTicker);
    ~CameraBubblePanel() override;

    CameraBubbleView& bubbleView() { return *m_view; }
    const CameraBubbleView& bubbleView() const { return *m_view; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CameraBubbleView* const m_view;   // a child: owned by Qt's tree
};

}  // namespace norvale
