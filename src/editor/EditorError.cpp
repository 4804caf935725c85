#include "editor/EditorError.h"

#include <QLocale>

namespace norvale {

QString description(const EditorError& error) {
    switch (error.code) {
    case EditorError::Code::unreadableSession: return QStringLiteral("This recording can’t be opened.");
    case EditorError::Code::screenMissing: return QStringLiteral("The screen recording is missing.");
    }
    return {};
}

QString failureReason(const EditorError& error) {
    if (error.code == EditorError::Code::unreadableSession) return error.reason;
    if (error.keptFiles.isEmpty()) return QStringLiteral("Nothing else was recorded.");
    // The C locale has no list words of its own ("camera, audio"): it reads as English.
    QLocale locale;
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English);
    // "The camera recording was kept…", "The camera and audio recordings were kept…".
    return QStringLiteral("The ") + locale.createSeparatedList(error.keptFiles) + QStringLiteral(" recording") +
           (error.keptFiles.size() == 1 ? QStringLiteral(" was") : QStringLiteral("s were")) +
           QStringLiteral(" kept in the session folder.");
}

}  // namespace norvale
