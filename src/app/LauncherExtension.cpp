/*
 * refresh() looks up the launcher's desktop file and caches the answer, signalling when it flips;
 * openStorePage() hands a checked URL to the opener given at construction.
 */
#include "app/LauncherExtension.h"

#include <QDesktopServices>
#include <QStandardPaths>

namespace norvale {

LauncherExtension::LauncherExtension(AppInfo info, std::function<void(const QUrl&)> open, QObject* parent)
    : QObject(parent), m_info(std::move(info)),
      m_open(open ? std::move(open) : [](const QUrl& url) { QDesktopServices::openUrl(url); }) {}

void LauncherExtension::refresh() {
    const QString& id = m_info.launcherDesktopFileID;
    // An id is a file name, never a path.
    const bool installed = !id.isEmpty() && !id.contains(QLatin1Char('/')) &&
                           !QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id).isEmpty();
    // The flag starts false, so a first look that finds nothing emits no signal.
    if (installed == m_isLauncherInstalled) return;
    m_isLauncherInstalled = installed;
    emit isLauncherInstalledChanged(installed);
}

void LauncherExtension::openStorePage() {
    if (m_info.launcherStorePageURL.isEmpty()) return;
    const QUrl url(m_info.launcherStorePageURL, QUrl::StrictMode);
    // Text such as "store/page" parses as a valid relative URL, hence the separate scheme test.
    if (!url.isValid() || url.scheme().isEmpty()) return;
    m_open(url);
}

}  // namespace norvale
