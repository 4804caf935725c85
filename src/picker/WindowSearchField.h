#pragma once
// The window list's search field: its text is the list's query; Up and Down move the
// highlight, Return chooses, Escape clears a non-empty field and otherwise cancels. It takes
// the keyboard as soon as its window is shown. GUI thread.

#include <QLineEdit>

#include <functional>

namespace norvale {

class WindowSearchField final : public QLineEdit {
    Q_OBJECT

public:
    static inline const QString kPlaceholder = QStringLiteral("Search windows");

    struct Actions {
        std::function<void(int)> move;   // -1 up, +1 down
        std::function<void()> submit;
        std::function<void()> cancel;
    };

    explicit WindowSearchField(Actions actions, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    const Actions m_actions;
};

}  // namespace norvale
