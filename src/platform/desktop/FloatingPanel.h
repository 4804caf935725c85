#pragma once
// The window type of every floating panel (control bar, camera bubble, countdown, outline,
// picker overlays): frameless, unmanaged by the window manager (override-redirect, so it shows
// on every virtual desktop and never in a task bar), never takes the focus unless told to,
// and stacked by level through the shared WindowLevels registry. GUI thread only.
//
// Shape: give the outline with setShape(). When a compositing manager runs (the screen's
// _NET_WM_CM_S<n> selection has an owner when the panel is made) the panel is drawn on an ARGB
// visual and paints only inside its shape, so its edge is smooth and what lies outside shows
// through; otherwise the shape becomes an X shape mask, so a round panel stays round on a
// plain X server. Subclasses paint in paintEvent() as usual; clip to shape() when you fill.
//
//   class Bubble : public platform::FloatingPanel {
//   public:
//       Bubble() : FloatingPanel(platform::WindowLevel::bubble) {}
//   protected:
//       void resizeEvent(QResizeEvent*) override {
//           QPainterPath p; p.addEllipse(rect()); setShape(p);
//       }
//   };
//   bubble.show();                                            // stacked above the outline
//   bubble.setLevel(platform::WindowLevel::abovePickerOverlay);   // while picking

#include "platform/desktop/WindowLevels.h"

#include <QPainterPath>
#include <QWidget>

namespace norvale::platform {

class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    explicit FloatingPanel(int level, QWidget* parent = nullptr);
    ~FloatingPanel() override;

    int level() const;
    void setLevel(int level);

    // The panel's outline in its own coordinates; an empty path means the whole rectangle.
    void setShape(const QPainterPath& shape);
    const QPainterPath& shape() const { return m_shape; }

    // Drawn on an ARGB visual (a compositing manager ran when the panel was made).
    bool isComposited() const { return m_composited; }
    // Whether the panel may take the keyboard focus (the picker's overlays do); off at first.
    void setAcceptsFocus(bool accepts);

    // Whether a compositing manager owns the screen's _NET_WM_CM_S<n> selection now.
    static bool compositingManagerRunning();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyShape();

    const bool m_composited;
    QPainterPath m_shape;
};

}  // namespace norvale::platform
