/*
 * Fills the panel with a single CameraBubbleView and gives the window that view's outline each
 * time the view reports a change.
 */
#include "camera/CameraBubblePanel.h"

#include "platform/desktop/WindowLevels.h"

namespace norvale {

CameraBubblePanel::CameraBubblePanel(platform::AccessibilityPrefs& prefs, const FrameTickerFactory& makeTicker)
    : FloatingPanel(platform::WindowLevel::bubble), m_view(new CameraBubbleView(prefs, makeTicker, this)) {
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setWindowTitle(QStringLiteral("Camera bubble"));
    connect(m_view, &CameraBubbleView::shapeChanged, this, [this] { setShape(m_view->shape()); });
}

CameraBubblePanel::~CameraBubblePanel() = default;

void CameraBubblePanel::resizeEvent(QResizeEvent* event) {
    FloatingPanel::resizeEvent(event);
    // No layout manager is set here, so the view follows the panel's size by hand.
    m_view->setGeometry(rect());
}

}  // namespace norvale
