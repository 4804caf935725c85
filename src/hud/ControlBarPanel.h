#pragma once
// The floating panel that carries the control bar over every application on every desktop. It
// never takes the keyboard focus: the first click on a control acts at once and the recorded
// application keeps the keyboard. Left presses anywhere on it are reported to `onPress` before
// the control under the pointer sees them; a press on the background drags the panel (done
// here, since the window manager does not move our panels) and the end of a drag is reported
// to `onUserMove`. GUI thread only.

#include "platform/desktop/FloatingPanel.h"

#include <QPoint>

#include <functional>
#include <optional>

namespace norvale {

class ControlBarPanel final : public platform::FloatingPanel {
    Q_OBJECT
public:
    static constexpr int kInitialWidth = 640;
    static constexpr int kInitialHeight = 44;

    ControlBarPanel();

    // Escape reached the panel (only when something gave it the keyboard).
    std::function<void()> onCancel;
    // Every left press on the panel or its controls, before the control handles it.
    std::function<void()> onPress;
    // The user dragged the panel to a new place (its new top-left corner, Qt coordinates).
    std::function<void(QPoint)> onUserMove;

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void watch(QObject* object);

    std::optional<QPoint> m_dragOffset;   // pointer's offset from the top-left while dragging
    bool m_moved = false;
};

}  // namespace norvale
