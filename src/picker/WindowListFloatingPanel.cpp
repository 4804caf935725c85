/*
 * Frames the window list: the panel draws the glass, and the list view fills it edge to edge. The
 * model is handed on to the view and otherwise used here just for its close callback, so Escape
 * ends in WindowListModel::onClose and the panel doesn't hide itself.
 */
#include "picker/WindowListFloatingPanel.h"

#include "picker/PickerGlass.h"
#include "picker/WindowListModel.h"
#include "picker/WindowListView.h"
#include "picker/WindowSearchField.h"
#include "platform/desktop/AccessibilityPrefs.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace norvale {

WindowListFloatingPanel::WindowListFloatingPanel(WindowListModel& model, platform::Beeper& beeper,
                                                 platform::Announcer& announcer, platform::AccessibilityPrefs& prefs)
    : FloatingPanel(platform::WindowLevel::abovePickerOverlay), m_model(model), m_prefs(prefs) {
    setAcceptsFocus(true);
    setWindowTitle(kAccessibleName);
    setAccessibleName(kAccessibleName);
    setFixedSize(kWidth, kHeight);
    setShape(PickerGlass::roundedRect(QRectF(0, 0, kWidth, kHeight), kCornerRadius));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new WindowListView(model, beeper, announcer, prefs, this);
    layout->addWidget(m_view);
    // Focus given to the panel goes on to the search field, so typing lands there without a click.
    setFocusProxy(&m_view->searchField());
    connect(&m_prefs, &platform::AccessibilityPrefs::changed, this, qOverload<>(&QWidget::update));
}

void WindowListFloatingPanel::paintEvent(QPaintEvent* event) {
    FloatingPanel::paintEvent(event);
    QPainter p(this);
    if (!isComposited()) {
        // Opaque without a compositing manager: the mask cuts the corners.
        p.fillRect(rect(), palette().color(QPalette::Window));
    }
    PickerGlass::paint(p, PickerGlass::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius),
                       palette(), m_prefs.increaseContrast());
}

void WindowListFloatingPanel::keyPressEvent(QKeyEvent* event) {
    // Qt offers a key that the focused child ignores to its parents, so Escape can arrive here
    // from within the view. It stops here and isn't passed on to the base class.
    if (event->key() == Qt::Key_Escape) {
        m_model.onClose();
        return;
    }
    FloatingPanel::keyPressEvent(event);
}

}  // namespace norvale
