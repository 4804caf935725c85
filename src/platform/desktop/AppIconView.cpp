/*
 * Looks up an application's icon once, when the view is constructed, and paints it scaled into a
 * fixed square. The constructor goes through icon() with the caller's list or, failing that, the X
 * server's, and takes the generic icon when there is neither. icon() reads and fills a cache that
 * the views share without a lock.
 */
#include "platform/desktop/AppIconView.h"

#include "platform/desktop/RunningApplications.h"
#include "platform/desktop/Symbols.h"

#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace norvale::platform {

namespace {

QHash<QString, QImage>& cache() {
    // Allocated and left undeleted, so no static destructor frees the images during exit.
    static auto* icons = new QHash<QString, QImage>();   // never emptied
    return *icons;
}

// The application id wins, so processes of one application share an entry: id "a.b" with pid 42
// gives "a.b", pid 42 alone gives "pid-42".
QString cacheKey(std::optional<int32_t> pid, const std::optional<QString>& bundleID) {
    if (bundleID) return *bundleID;
    if (pid) return QStringLiteral("pid-%1").arg(*pid);
    return {};
}

// The X server's applications, opened once; null without an X server.
RunningApplications* liveApplications() {
    static RunningApplications* live = X11RunningApplications::open().release();   // lives with the process
    return live;
}

}  // namespace

QImage AppIconView::genericIcon() {
    // The theme's "application-x-executable", else our own window shape.
    static const QImage generic = symbolIcon(Symbol::genericApplication).pixmap(128, 128).toImage();
    return generic;
}

bool AppIconView::isCached(const QString& key) { return cache().contains(key); }

QImage AppIconView::icon(std::optional<int32_t> pid, const std::optional<QString>& bundleID,
                         RunningApplications& applications) {
    const QString key = cacheKey(pid, bundleID);
    if (auto it = cache().constFind(key); it != cache().constEnd()) return *it;
    std::optional<RunningApplication> app;
    if (bundleID) app = applications.withBundleIdentifier(*bundleID);
    // Also tried when the id finds nothing; the icon is then stored under the id, since the key
    // was fixed above.
    if (!app && pid && *pid >= 1) app = applications.withProcessID(*pid);
    if (app && !app->icon.isNull()) {
        cache().insert(key, app->icon);
        return app->icon;
    }
    return genericIcon();
}

// The size is rounded to whole pixels and kept at 1 or more: 15.5 gives 16, 0.3 gives 1.
AppIconView::AppIconView(std::optional<int32_t> pid, std::optional<QString> bundleID, double size,
                         RunningApplications* applications, QWidget* parent)
    : QWidget(parent), m_size(std::max(1, int(std::lround(size)))) {
    if (applications) {
        m_image = icon(pid, bundleID, *applications);
    } else if (RunningApplications* live = liveApplications()) {
        m_image = icon(pid, bundleID, *live);
    } else {
        m_image = genericIcon();
    }
    setFixedSize(m_size, m_size);
    // Clicks pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

QSize AppIconView::sizeHint() const { return {m_size, m_size}; }

void AppIconView::paintEvent(QPaintEvent*) {
    if (m_image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretched into the square, centred.
    painter.drawImage(QRect(0, 0, m_size, m_size), m_image);
}

}  // namespace norvale::platform
