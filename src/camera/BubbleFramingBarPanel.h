#pragma once
// The framing bar's floating panel. It takes the keyboard while framing mode is on (the
// controller gives it back afterwards): Escape, Return and keypad Enter run `onFinish`; other
// keys go to the bar's controls. Its outline is the bar's capsule. GUI thread only.

#include "camera/BubbleFramingBar.h"
#include "platform/desktop/FloatingPanel.h"

#include <functional>

namespace norvale {

class BubbleFramingBarPanel final : public platform::FloatingPanel {
    Q_OBJECT
public:
    BubbleFramingBarPanel(BubbleFramingBarModel& model, bool increasesContrast);

    BubbleFramingBar& bar() { return *m_bar; }
    std::function<void()> onFinish;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool finishes(QKeyEvent* event);
    BubbleFramingBar* const m_bar;   // a child: owned by Qt's tree
};

}  // namespace norvale
