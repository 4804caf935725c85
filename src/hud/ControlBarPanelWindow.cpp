/*
 * Carries out the bar window's requests on a panel it owns and keeps the content at the panel's
 * bottom centre. Frames are converted on the way in and out. Changes to the panel's size, the
 * content or its glass lead to placeContent, which touches position and shape only where they
 * differ.
 */
#include "hud/ControlBarPanelWindow.h"

#include "hud/ControlBarPanel.h"
#include "hud/ControlBarView.h"
#include "platform/desktop/QtRootSpace.h"

#include <QEvent>

#include <cmath>

namespace norvale {

ControlBarPanelWindow::ControlBarPanelWindow() : m_panel(std::make_unique<ControlBarPanel>()) {
    // The handler is looked up at press time, so onPress may be set or replaced after
    // construction.
    m_panel->onPress = [this] {
        if (onPress) onPress();
    };
    m_panel->onCancel = [this] {
        if (onCancel) onCancel();
    };
    m_panel->installEventFilter(this);
}

// Defined here because deleting the panel through unique_ptr needs the complete ControlBarPanel,
// which the header only forward-declares.
ControlBarPanelWindow::~ControlBarPanelWindow() = default;

platform::Rect ControlBarPanelWindow::frame() const {
    const QRect g = m_panel->geometry();
    return platform::fromQtGlobal(QRectF(g));
}

void ControlBarPanelWindow::setFrame(const platform::Rect& frame) {
    const QRectF g = platform::toQtGlobal(frame);
    // Whole pixels: the left edge rounds, the width keeps the content's.
    const QRect target(static_cast<int>(std::lround(g.x())), static_cast<int>(std::lround(g.y())), static_cast<int>(std::lround(g.width())),
                       static_cast<int>(std::lround(g.height())));
    if (target != m_panel->geometry()) m_panel->setGeometry(target);
    placeContent();
}

bool ControlBarPanelWindow::isVisible() const { return m_panel->isVisible(); }

void ControlBarPanelWindow::orderFront() {
    placeContent();
    m_panel->show();
    m_panel->raise();
}

void ControlBarPanelWindow::orderOut() { m_panel->hide(); }

int ControlBarPanelWindow::level() const { return m_panel->level(); }

void ControlBarPanelWindow::setLevel(int level) { m_panel->setLevel(level); }

void ControlBarPanelWindow::setContent(QWidget* content) {
    // The panel becomes the content's owner, and its ChildAdded event makes the panel watch the
    // content for presses.
    content->setParent(m_panel.get());
    m_content = content;
    if (auto* view = qobject_cast<ControlBarView*>(content)) connect(view, &ControlBarView::glassChanged, this, &ControlBarPanelWindow::placeContent);
    // Changing the parent hides a widget, so it has to be shown again.
    content->show();
    placeContent();
}

void ControlBarPanelWindow::layoutContent() {
    // The view takes its current natural size first, since the placement below is computed from
    // that size.
    if (auto* view = qobject_cast<ControlBarView*>(m_content.data())) view->reportSize();
    placeContent();
}

void ControlBarPanelWindow::placeContent() {
    if (!m_content) return;
    const QSize size = m_content->size();
    // With a 432 x 76 panel and 400 x 44 content the origin is (16, 76 - 16 - 44) = (16, 16).
    const QPoint origin((m_panel->width() - size.width()) / 2, m_panel->height() - kMargin - size.height());
    if (m_content->pos() != origin) m_content->move(origin);
    if (auto* view = qobject_cast<ControlBarView*>(m_content.data())) {
        // The glass is given in the view's coordinates and the mask in the panel's, hence the
        // shift.
        const QPainterPath shape = view->glassShape().translated(origin);
        if (shape != m_panel->shape()) m_panel->setShape(shape);
    }
}

bool ControlBarPanelWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_panel.get()) {
        if (event->type() == QEvent::Move) {
            if (onMove) onMove();
        } else if (event->type() == QEvent::Resize) {
            placeContent();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace norvale
