/*
 * Wraps a SpeedEntryField in a popup window and places it next to an anchor rectangle. open()
 * sizes, positions and shows the frame. However it is hidden, hideEvent() emits closed() and
 * schedules deletion, so one instance serves a single opening.
 */
#include "editor/SpeedEntryPopover.h"

#include "editor/SpeedEntryField.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace norvale {

SpeedEntryPopover::SpeedEntryPopover(double rate, std::function<void(double)> onCommit, platform::Beeper& beeper,
                                     QWidget* parent)
    : QFrame(parent, Qt::Popup) {
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_field = new SpeedEntryField(rate, std::move(onCommit), beeper, this);
    layout->addWidget(m_field);
}

void SpeedEntryPopover::open(QWidget* anchor, const QRect& anchorRect) {
    // Must come first: the placement below reads width() and size().
    adjustSize();
    const QPoint below = anchor->mapToGlobal(QPoint(anchorRect.center().x(), anchorRect.bottom() + 1));
    QRect frame(QPoint(below.x() - width() / 2, below.y()), size());
    // Kept on the anchor's screen.
    if (QScreen* screen = anchor->screen()) {
        const QRect available = screen->availableGeometry();
        // The upper bound is never below the lower one, as std::clamp requires; a popover wider
        // than the screen starts at its left edge.
        frame.moveLeft(std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - width())));
        if (frame.bottom() > available.bottom())
            frame.moveBottom(anchor->mapToGlobal(QPoint(0, anchorRect.top())).y() - 1);
    }
    move(frame.topLeft());
    show();
}

void SpeedEntryPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    emit closed();
    deleteLater();
}

}  // namespace norvale
