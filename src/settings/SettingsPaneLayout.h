#pragma once
// Wraps every settings pane: the pane's grouped form at a fixed width of 540 and its ideal
// height for that width, whatever room it is offered, aligned to the top. Whenever that height
// changes (a row appears or goes) it tells its owner, without the new height. GUI thread only.

#include <QWidget>

#include <functional>

namespace norvale {

class SettingsPaneLayout final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 540;

    // Takes ownership of `content`.
    explicit SettingsPaneLayout(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    // The pane's height at the fixed width; 0 while it has none.
    int idealHeight() const;

    std::function<void()> onHeightChange;

protected:
    bool event(QEvent* event) override;

private:
    void remeasure();

    QWidget* m_content = nullptr;
    int m_height = 0;
};

}  // namespace norvale
