#include "session/AppAlert.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QWidget>

namespace norvale {

namespace {

// A part as a sentence of the message: trimmed, and closed with a full stop unless it already
// ends in one (a system's reason such as strerror's "No such file or directory" has none).
// Closing quotes and brackets after the punctuation still count: “Saved.” ends a sentence,
// “(write session.json)” does not.
QString asSentence(const QString& part) {
    QString sentence = part.trimmed();
    qsizetype end = sentence.size();
    while (end > 0 && QStringView(u"”’\"')»").contains(sentence[end - 1])) --end;
    if (end == 0) return sentence;
    if (!QStringView(u".!?…").contains(sentence[end - 1])) sentence += QLatin1Char('.');
    return sentence;
}

}  // namespace

AppAlert AppAlert::fromTexts(const LocalizedErrorTexts& texts, std::optional<QString> title) {
    const QString description = texts.description.value_or(QString::fromUtf8(kGenericErrorDescription));
    QStringList parts;
    if (title) parts << asSentence(description);
    for (const std::optional<QString>& part : {texts.failureReason, texts.recoverySuggestion})
        if (part && !part->trimmed().isEmpty()) parts << asSentence(*part);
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
