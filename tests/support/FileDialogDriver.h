#pragma once
// Drives the real file dialog on the test display as a user would: waits for it, gives it the
// keyboard, and runs xdotool while the GUI keeps answering the X server.

#include "support/EventLoop.h"
#include "support/WindowDriver.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStringList>

namespace norvale::testing {

inline QFileDialog* visibleFileDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// Waits for a file dialog to show and activates it; null when none showed or it can't be activated.
inline QFileDialog* activeFileDialog() {
    if (!pumpUntil([] { return visibleFileDialog() != nullptr; })) return nullptr;
    QFileDialog* dialog = visibleFileDialog();
    if (!xdotool({"windowactivate", "--sync", QString::number(dialog->winId())})) return nullptr;
    pumpUntil([&] { return dialog->isActiveWindow(); });
    return dialog;
}

// The accept button's text and the message label the folder choosers add ("folderChoiceMessage").
inline QString acceptButtonText(const QFileDialog& dialog) {
    const auto buttons = dialog.findChildren<QDialogButtonBox*>();
    return buttons.isEmpty() ? QString() : buttons.first()->button(QDialogButtonBox::Open)->text();
}

inline QString folderChoiceMessage(const QFileDialog& dialog) {
    const auto* message = dialog.findChild<QLabel*>("folderChoiceMessage");
    return message ? message->text() : QString();
}

}  // namespace norvale::testing
