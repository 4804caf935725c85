/*
 * Answers a reveal request either by recording its URIs or with a D-Bus error that records
 * nothing.
 */
#include "platform/desktop/support/FakeFileManager.h"

#include <QDBusError>

namespace norvale::testing {

void FakeFileManager::ShowItems(const QStringList& uris, const QString&) {
    if (fails) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("no window"));
        return;
    }
    shown.push_back(uris);
}

}  // namespace norvale::testing
