/*
 * Wraps a pane at a fixed width and keeps its own height equal to what the content needs. Layout
 * requests trigger a new measurement, and onHeightChange is called after a real change.
 */
#include "settings/SettingsPaneLayout.h"

#include <QEvent>
#include <QLayout>
#include <QVBoxLayout>

namespace norvale {

SettingsPaneLayout::SettingsPaneLayout(QWidget* content, QWidget* parent) : QWidget(parent), m_content(content) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_content, 0, Qt::AlignTop);
    setFixedWidth(kWidth);
    m_height = idealHeight();
    // At least one pixel high, while m_height keeps the measured value, even 0, for later
    // comparison.
    setFixedHeight(std::max(m_height, 1));
}

int SettingsPaneLayout::idealHeight() const {
    QLayout* column = layout();
    if (!column) return 0;
    // Brings pending layout changes up to date before measuring.
    column->activate();
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(kWidth) : column->totalSizeHint().height();
    return std::max(height, 0);
}

bool SettingsPaneLayout::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) remeasure();
    return handled;
}

void SettingsPaneLayout::remeasure() {
    const int height = idealHeight();
    // Ends the cycle when resizing causes another layout request with the same result.
    if (height == m_height) return;
    m_height = height;
    setFixedHeight(std::max(height, 1));
    if (onHeightChange) onHeightChange();
}

}  // namespace norvale
