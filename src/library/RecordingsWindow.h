#pragma once
// The recordings window itself: a main window that hides when closed and is shown again later,
// reporting activation, closing and changes of its frame, and taking Ctrl+F (exactly Ctrl) for
// its search field unless a window-modal dialog of its own is open. GUI thread.

#include <QMainWindow>

#include <functional>

namespace norvale {

class RecordingsWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit RecordingsWindow(QWidget* parent = nullptr);

    std::function<void()> onFind;
    std::function<void()> onActivate;
    std::function<void()> onClose;
    std::function<void()> onFrameChange;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace norvale
