/*
 * Decides once, at construction, how a panel gets its shape: painting with alpha when a
 * compositing manager runs, an X mask otherwise. The choice stays fixed in m_composited, and
 * applyShape() and paintEvent() each act in just one of the two cases. Stacking is left to the
 * shared WindowLevels registry, where the panel is entered by the constructor and removed by the
 * destructor.
 */
#include "platform/desktop/FloatingPanel.h"

#include "platform/desktop/QtX11.h"
#include "platform/desktop/WindowLevels.h"
#include "platform/x11/XcbConnection.h"

#include <QPainter>
#include <QRegion>

#include <xcb/xcb.h>

#include <string>

namespace norvale::platform {

bool FloatingPanel::compositingManagerRunning() {
    xcb_connection_t* c = qtXcbConnection();
    if (!c) return false;
    // There is one selection per screen: screen 0 gives "_NET_WM_CM_S0".
    const std::string name = "_NET_WM_CM_S" + std::to_string(qtXcbScreenNumber());
    // The 1 asks for the atom only if it exists, so the query creates nothing on the server.
    auto atom = xcbReply(xcb_intern_atom_reply, c, xcb_intern_atom(c, 1, name.size(), name.c_str()));
    if (!atom || atom->atom == XCB_ATOM_NONE) return false;   // never interned: nobody owns it
    auto owner = xcbReply(xcb_get_selection_owner_reply, c, xcb_get_selection_owner(c, atom->atom));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

FloatingPanel::FloatingPanel(int level, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      m_composited(compositingManagerRunning()) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Must be set before the X window exists: it decides the visual.
    if (m_composited) setAttribute(Qt::WA_TranslucentBackground);
    WindowLevels::shared().add(this, level);
}

FloatingPanel::~FloatingPanel() { WindowLevels::shared().remove(this); }

int FloatingPanel::level() const { return WindowLevels::shared().level(this); }

void FloatingPanel::setLevel(int level) { WindowLevels::shared().setLevel(this, level); }

void FloatingPanel::setShape(const QPainterPath& shape) {
    m_shape = shape;
    applyShape();
    update();
}

// The mask is cut to whole pixels, so its edge is hard. An empty path has to clear it, or the
// previous shape would stay.
void FloatingPanel::applyShape() {
    if (m_composited) return;   // painted with alpha instead
    if (m_shape.isEmpty())
        clearMask();
    else
        setMask(QRegion(m_shape.toFillPolygon().toPolygon(), Qt::WindingFill));
}

void FloatingPanel::setAcceptsFocus(bool accepts) {
    // Read first, since the flag change below would make it false.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
    setAttribute(Qt::WA_ShowWithoutActivating, !accepts);
    if (visible) show();   // changing flags hides a window
}

void FloatingPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    WindowLevels::shared().bringToFront(this);
}

void FloatingPanel::paintEvent(QPaintEvent*) {
    // Clear to transparent on an ARGB visual; subclasses paint their content over it.
    if (!m_composited) return;
    QPainter painter(this);
    // Source mode overwrites the alpha; the default mode would blend in a transparent fill and
    // leave the old pixels as they were.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
}

}  // namespace norvale::platform
