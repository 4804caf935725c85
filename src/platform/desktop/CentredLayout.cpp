#include "platform/desktop/CentredLayout.h"

#include <QBoxLayout>
#include <QWidget>

namespace norvale::platform {

namespace {

// The widget takes all the room it can; the spacers only what its maximum width leaves over.
constexpr int kWidgetStretch = 1000;

}  // namespace

void addCentred(QBoxLayout* column, QWidget* widget) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(widget, kWidgetStretch);
    row->addStretch(1);
    column->addLayout(row);
}

}  // namespace norvale::platform
