#pragma once
// The content of one overlay window: turns pointer and keyboard events into calls on its
// delegate (points in the model's global y-up space), shows the cursor the delegate asks for,
// lets the keyboard follow the pointer from overlay to overlay, and holds the canvas beneath
// the chrome's controls. Keeps no picker state. GUI thread.

#include "picker/PickerCommand.h"
#include "platform/core/Geometry.h"

#include <QWidget>

#include <optional>

namespace norvale {

namespace platform {
class AccessibilityPrefs;
class Scheduler;
}  // namespace platform

class PickerOverlayCanvas;
class PickerOverlayViewDelegate;

class PickerOverlayView final : public QWidget {
    Q_OBJECT

public:
    // Set on every overlay window, so the keyboard moves between overlays only.
    static constexpr const char* kOverlayWindowProperty = "norvalePickerOverlay";

    // `delegate`, `scheduler` and `prefs` are not owned and outlive the view.
    PickerOverlayView(PickerOverlayViewDelegate& delegate, platform::Scheduler& scheduler,
                      platform::AccessibilityPrefs& prefs, QWidget* parent = nullptr);

    PickerOverlayCanvas& canvas() { return *m_canvas; }
    // Stops handing events to the delegate (the overlay is closing; its window goes later).
    void detach() { m_delegate = nullptr; }
    // The command for a key press, or none (the key is not ours). Ctrl with no other modifier
    // gives the key equivalents; Ctrl with Shift or Alt gives nothing.
    static std::optional<PickerCommand> command(int key, Qt::KeyboardModifiers modifiers);
    // Sets the cursor the delegate wants for the pointer, when the pointer is over the view.
    void refreshCursor();
    // True when one of the chrome's controls lies under the global model point.
    bool hostsControlAt(platform::Point point) const;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void press(QMouseEvent* event, int clickCount);
    void updateCursor(QPointF globalPosition);

    PickerOverlayViewDelegate* m_delegate;   // not owned; null once detached
    PickerOverlayCanvas* m_canvas;   // child
};

}  // namespace norvale
