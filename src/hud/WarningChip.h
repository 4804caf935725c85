#pragma once
// One warning above the control bar: its symbol in the warning's colour and its message on one
// line, as wide as the text needs (never truncated), 30 points high. The glass behind it is
// drawn by the bar. GUI thread.

#include "recording/RecorderWarning.h"

#include <QWidget>

namespace norvale {

class WarningChip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;
    static constexpr int kPadding = 12;

    explicit WarningChip(QWidget* parent = nullptr);

    void setWarning(const RecorderWarning& warning);
    const RecorderWarning& warning() const { return m_warning; }
    // The symbol's colour: red for what stops part of the take, else orange.
    static QColor color(const RecorderWarning& warning);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RecorderWarning m_warning;
};

}  // namespace norvale
