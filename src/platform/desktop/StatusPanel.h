#pragma once
// The status item's stand-in while no system tray runs: a small floating panel at the top
// right of the primary display's work area with the icon and, beside it, the title (the
// elapsed time, "Saving…"). Any mouse button opens its menu below it, or reports a click while
// it has none. GUI thread only.

#include "platform/desktop/FloatingPanel.h"

#include <QIcon>
#include <QPointer>

#include <QMenu>

namespace norvale::platform {

class StatusPanel final : public FloatingPanel {
    Q_OBJECT
public:
    static constexpr int kHeight = 28;       // pixels
    static constexpr int kIconSize = 18;     // pixels
    static constexpr int kScreenMargin = 4;  // from the work area's top and right edges

    explicit StatusPanel(QWidget* parent = nullptr);

    void setIcon(const QIcon& icon);
    void setTitle(const QString& title);
    QString title() const { return m_title; }
    // Not owned; none: a click emits clicked().
    void setMenu(QMenu* menu) { m_menu = menu; }
    QMenu* menu() const { return m_menu; }

    // The rectangle the panel takes for its size: top right of the primary display's work area.
    QRect placement() const;
    // Opens the menu just below the panel, right edges aligned.
    void popUpMenu();

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void relayout();

    QIcon m_icon;
    QString m_title;
    QPointer<QMenu> m_menu;
};

}  // namespace norvale::platform
