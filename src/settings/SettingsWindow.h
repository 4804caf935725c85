#pragma once
// The settings window itself: titled and closable, never resizable by the user. Its size is set
// by the code alone (through `fittedSize`, which the resize animation drives). Closing hides it;
// the owner hears of the close, of each activation and of each move. GUI thread only.

#include <QWidget>

#include <functional>

namespace norvale {

class SettingsWindow final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QSize fittedSize READ size WRITE setFixedSize)
public:
    explicit SettingsWindow(QWidget* parent = nullptr);

    std::function<void()> onClose;
    std::function<void()> onActivate;
    std::function<void()> onMove;

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool event(QEvent* event) override;
};

}  // namespace norvale
