/*
 * Wraps the framing bar in a window cut to the bar's capsule and catches the finishing keys on two
 * paths. Keys sent to the panel itself reach keyPressEvent; keys sent to a focused control are
 * seen first by eventFilter. Both ask finishes(), so the set of keys is kept in one place.
 */
#include "camera/BubbleFramingBarPanel.h"

#include "platform/desktop/WindowLevels.h"

#include <QKeyEvent>
#include <QPainterPath>
#include <QVBoxLayout>

namespace norvale {

BubbleFramingBarPanel::BubbleFramingBarPanel(BubbleFramingBarModel& model, bool increasesContrast)
    : FloatingPanel(platform::WindowLevel::bubble), m_bar(new BubbleFramingBar(model, increasesContrast, this)) {
    setWindowTitle(QStringLiteral("Camera framing"));
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAcceptsFocus(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_bar);
    resize(m_bar->sizeHint());
    QPainterPath capsule;
    // The shape is computed from the size just set, so the resize has to come first.
    const QRectF r(QPointF(0, 0), QSizeF(size()));
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    setShape(capsule);
    // The slider and buttons hold the focus inside the panel: see their keys first.
    for (QWidget* child : m_bar->findChildren<QWidget*>()) child->installEventFilter(this);
}

bool BubbleFramingBarPanel::finishes(QKeyEvent* event) {
    const int key = event->key();
    return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
}

void BubbleFramingBarPanel::keyPressEvent(QKeyEvent* event) {
    if (finishes(event)) {
        if (onFinish) onFinish();
        return;
    }
    FloatingPanel::keyPressEvent(event);
}

bool BubbleFramingBarPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && finishes(static_cast<QKeyEvent*>(event))) {
        if (onFinish) onFinish();
        // Consumed even when onFinish is empty; a focused button therefore never acts on Return
        // itself.
        return true;
    }
    return FloatingPanel::eventFilter(watched, event);
}

}  // namespace norvale
