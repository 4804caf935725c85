#pragma once
// One display's overlay as the picker controller sees it: a key-capable window covering the
// display with a canvas that dims everything but the chosen thing. The widgets implement it;
// tests record what the controller asks of it. GUI thread.

#include "picker/OverlayAppearance.h"
#include "platform/core/Geometry.h"

#include <QString>
#include <Qt>

#include <cstdint>

class QObject;
class QWidget;

namespace norvale {

class PickerOverlay {
public:
    virtual ~PickerOverlay() = default;

    virtual uint32_t displayID() const = 0;
    // The window's frame and the usable part of its screen, in global model coordinates.
    virtual platform::Rect frame() const = 0;
    virtual platform::Rect visibleFrame() const = 0;
    virtual bool isVisible() const = 0;
    // True while the overlay has the keyboard.
    virtual bool isKey() const = 0;
    // True when one of the chrome's controls, not the canvas, lies under the point.
    virtual bool hostsControlAt(platform::Point point) const = 0;
    // The widget that speaks for the overlay to assistive technologies; may be null.
    virtual QObject* accessibleObject() = 0;
    // The view the chrome's controls are placed on; null where there is none (tests).
    virtual QWidget* contentView() = 0;

    // Hands the canvas what to draw; `offset` takes global rectangles into the view's
    // coordinates. The canvas redraws only when the appearance differs from its current one.
    virtual void show(const OverlayAppearance& appearance, platform::Point offset, bool animated) = 0;
    // Redraws with the strokes and fills of the current contrast preference.
    virtual void applyStyle() = 0;
    // Raises the window and takes the keyboard; the view refreshes its cursor for the pointer.
    virtual void focus() = 0;
    virtual void setAccessibility(const QString& label, const QString& value, const QString& help) = 0;
    virtual void setCursor(Qt::CursorShape shape) = 0;
    // Hides and closes the window at once, without a fade.
    virtual void close() = 0;
};

}  // namespace norvale
