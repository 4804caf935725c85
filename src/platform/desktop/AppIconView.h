#pragma once
// The icon of a running application, known by application id and/or process id, drawn as a
// square of a given size (the source picker's desktop cards show which applications are on a
// desktop). Found icons are kept in one process-wide cache for the rest of the run; an
// application that has none gets the generic application icon, which is not cached, so an
// application started later is still found. GUI thread only.

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace norvale::platform {

class RunningApplications;

class AppIconView : public QWidget {
    Q_OBJECT
public:
    // `applications` is not owned and outlives the view; null uses the X server's list.
    AppIconView(std::optional<int32_t> pid, std::optional<QString> bundleID, double size,
                RunningApplications* applications = nullptr, QWidget* parent = nullptr);

    // The icon for the application: from the cache, else looked up (by id first; by process id
    // only when no application has the id), else the generic icon.
    static QImage icon(std::optional<int32_t> pid, const std::optional<QString>& bundleID,
                       RunningApplications& applications);
    // The generic application icon: the theme's "application-x-executable", else one of ours.
    static QImage genericIcon();
    // Whether the cache holds an icon under `key` ("<id>", "pid-<n>" or "").
    static bool isCached(const QString& key);

    QSize sizeHint() const override;
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    int m_size;
};

}  // namespace norvale::platform
