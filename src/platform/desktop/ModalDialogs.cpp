/*
 * Scans Qt's top-level widgets for a visible window-modal one whose parent belongs to the same
 * top-level window as the widget passed in.
 */
#include "platform/desktop/ModalDialogs.h"

#include <QApplication>
#include <QWidget>

namespace norvale::platform {

bool hasWindowModalDialog(const QWidget& window) {
    const QWidget* top = window.window();
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w != top && w->isVisible() && w->windowModality() == Qt::WindowModal && w->parentWidget() &&
            w->parentWidget()->window() == top)
            return true;
    }
    return false;
}

}  // namespace norvale::platform
