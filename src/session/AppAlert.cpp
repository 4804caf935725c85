#include "session/AppAlert.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QWidget>

namespace norvale {

AppAlert AppAlert::fromTexts(const LocalizedErrorTexts& texts, std::optional<QString> title) {
    const QString description = texts.description.value_or(QString::fromUtf8(kGenericErrorDescription));
    QStringList parts;
    if (title) parts << description;
    if (texts.failureReason) parts << *texts.failureReason;
    if (texts.recoverySuggestion) parts << *texts.recoverySuggestion;
    AppAlert alert;
    alert.title = title ? *title : description;
    if (!parts.isEmpty()) alert.message = parts.join(QLatin1Char(' '));
    return alert;
}

QPointer<QMessageBox> AppAlert::present(QWidget* window) const {
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), title, QMessageBox::Ok, window);
    box->setInformativeText(message.value_or(QString()));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QMessageBox> pointer(box);
    if (window) {
        box->setWindowModality(Qt::WindowModal);
        box->open();
        return pointer;
    }
    box->setWindowModality(Qt::ApplicationModal);
    // The caller does not wait: the alert comes up once the current work returns to the loop.
    QMetaObject::invokeMethod(box, [box] {
        box->show();
        box->raise();
        box->activateWindow();
    }, Qt::QueuedConnection);
    return pointer;
}

}  // namespace norvale
