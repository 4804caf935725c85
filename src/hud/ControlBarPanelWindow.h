#pragma once
// The control bar's window on the desktop: the floating ControlBarPanel, with the bar's content
// at its bottom centre inside the margin, cut to the content's glass when no compositing
// manager runs. Frames are converted between the model's points (y up) and the X root's
// pixels here. GUI thread only.

#include "hud/ControlBarWindow.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace norvale {

class ControlBarPanel;
class ControlBarView;

class ControlBarPanelWindow final : public QObject, public ControlBarWindow {
    Q_OBJECT
public:
    static constexpr int kMargin = 16;

    ControlBarPanelWindow();
    ~ControlBarPanelWindow() override;

    platform::Rect frame() const override;
    void setFrame(const platform::Rect& frame) override;
    bool isVisible() const override;
    void orderFront() override;
    void orderOut() override;
    int level() const override;
    void setLevel(int level) override;
    void setContent(QWidget* content) override;
    void layoutContent() override;

    ControlBarPanel& panel() { return *m_panel; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeContent();

    std::unique_ptr<ControlBarPanel> m_panel;
    QPointer<QWidget> m_content;
};

}  // namespace norvale
