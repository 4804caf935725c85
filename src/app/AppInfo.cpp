#include "app/AppInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace norvale {

AppInfo AppInfo::embedded() {
    QFile file(QStringLiteral(":/app-info.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    return {object.value(QLatin1String("launcherDesktopFileID")).toString(),
            object.value(QLatin1String("launcherStorePageURL")).toString()};
}

}  // namespace norvale
