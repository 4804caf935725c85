#pragma once
// The small popover that holds a SpeedEntryField: a popup frame just below an anchor rectangle
// of another widget, taking the keyboard (and, as every popup does, the mouse) while it is open.
// A valid typed speed goes to the commit callback, after which the host closes the popover; a
// click outside or Escape closes it without committing. Deletes itself once closed. GUI thread.

#include <QFrame>

#include <functional>

namespace norvale {

class SpeedEntryField;

namespace platform {
class Beeper;
}

class SpeedEntryPopover final : public QFrame {
    Q_OBJECT

public:
    SpeedEntryPopover(double rate, std::function<void(double)> onCommit, platform::Beeper& beeper,
                      QWidget* parent = nullptr);

    // Shows the popover centred under `anchorRect` of `anchor` (widget coordinates).
    void open(QWidget* anchor, const QRect& anchorRect);
    SpeedEntryField* field() const { return m_field; }

signals:
    // Closed, whether by a commit or by dismissal.
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    SpeedEntryField* m_field = nullptr;
};

}  // namespace norvale
