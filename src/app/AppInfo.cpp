/*
 * Reads the application's facts from a JSON resource compiled into the binary, leaving a field
 * empty when its key is absent or not text.
 */
#include "app/AppInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

namespace norvale {

AppInfo AppInfo::embedded() {
    QFile file(QStringLiteral(":/app-info.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    QStringList schemes;
    for (const QJsonValue& scheme : object.value(QLatin1String("urlSchemes")).toArray()) {
        if (scheme.isString() && !scheme.toString().isEmpty()) schemes.append(scheme.toString());
    }
    // The values fill the struct by position, so their order must match the field order in
    // AppInfo; swapping two strings would still compile.
    return {object.value(QLatin1String("launcherDesktopFileID")).toString(),
            object.value(QLatin1String("launcherStorePageURL")).toString(), schemes,
            object.value(QLatin1String("applicationName")).toString(),
            object.value(QLatin1String("updatePublicKey")).toString()};
}

}  // namespace norvale
