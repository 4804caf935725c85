#pragma once
// The transport bar's speed control: a painted bar of three slots (1×, 2×, 3×) whose accent
// fill runs from its left edge over the slot of the speed of the stretch a speed change applies to (the
// selection, else the speed range under the playhead). A click picks a slot's stop speed, a drag
// along the bar any speed in between, and a press held still opens a popover in which a speed
// is typed; the context menu turns the speed badge in the video on and off. GUI thread; reads
// and edits the model, which outlives the control.

#include "platform/core/Scheduler.h"
#include "platform/core/TimeRange.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QMenu;
class QVariantAnimation;

namespace norvale {

class EditorModel;
class SpeedEntryPopover;

namespace platform {
class AccessibilityPrefs;
class Beeper;
class Haptics;
}

class SpeedControl final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kBarWidth = 162;
    static constexpr int kBarHeight = 24;
    static constexpr int kSlotWidth = kBarWidth / 3;
    // Around the bar, inside its background.
    static constexpr int kPadding = 2;
    // A press held this long without becoming a drag opens the typed-speed popover.
    static constexpr int64_t kHoldNs = 500'000'000;
    // Horizontal movement that turns a press into a drag.
    static constexpr double kDragThreshold = 3;

    // One opening of the typed-speed popover: the slot it points at, the speed it showed and
    // the stretch a committed speed applies to, fixed when it opened.
    struct Entry {
        QUuid id;
        int slot = 0;
        double rate = 1;
        platform::TimeRange range;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Every collaborator is borrowed and outlives the control: the hold timer runs on
    // `scheduler`, drags tap `haptics`, a refused typed speed sounds `beeper`, and the fill jumps
    // instead of moving while `prefs` asks for reduced motion.
    SpeedControl(EditorModel& model, platform::Scheduler& scheduler, platform::Haptics& haptics,
                 platform::Beeper& beeper, platform::AccessibilityPrefs& prefs, QWidget* parent = nullptr);
    ~SpeedControl() override;

    // The undo name of a speed change: "Normal Speed" when the speed the edit list stores
    // (hundredths, 1 ... 5, a non-number as 1) is 1, else "Change Speed".
    static QString actionName(double rate);

    // The speed the bar shows: the dragged one while dragging, else the target's; none while
    // the control is disabled (no target range) and not dragging.
    std::optional<double> shownSpeed() const;
    // The slot of the shown speed; none without one.
    std::optional<int> selectedSlot() const;
    // The width the fill is heading for (to the pointer while dragging, else to the end of the
    // selected slot), and the width drawn now (animated towards it).
    double fillWidth() const;
    double drawnFillWidth() const { return m_drawnFill; }
    // The bar's rectangle in the control (inside the padding).
    QRect barRect() const;
    // The rectangle of a slot in the control.
    QRect slotRect(int slot) const;

    // The open typed-speed popover and what it was opened with; none while closed.
    SpeedEntryPopover* popover() const;
    const std::optional<Entry>& entry() const { return m_entry; }
    // Opens the typed-speed popover over `slot` (the hold's and the "Type a Speed" action's
    // path); nothing when there is no target range.
    void openEntry(int slot);

    // The accessibility adjustments and actions: the shown speed (1 when none) plus `delta`,
    // and a given speed, applied to the target range with its undo name; false when there is
    // no target range or nothing changed.
    bool adjustSpeed(double delta);
    bool applySpeed(double rate);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refresh();
    void animateFillTo(double width);
    void resetPress();
    void holdFired(int slot);
    void closeEntry();
    // The rate of the first speed range holding all of `range`, else 1.
    double rateHolding(const platform::TimeRange& range) const;
    double barX(const QPointF& position) const;

    EditorModel& m_model;                        // not owned; outlives the control
    platform::Scheduler& m_scheduler;            // not owned
    platform::Haptics& m_haptics;                // not owned
    platform::Beeper& m_beeper;                  // not owned
    platform::AccessibilityPrefs& m_prefs;       // not owned

    // The current press; all reset together.
    bool m_pressed = false;
    double m_pressX = 0;                         // bar coordinates, 0 ... kBarWidth
    platform::TimerHandle m_holdTimer;
    bool m_pressOpenedEntry = false;
    std::optional<double> m_dragRate;

    std::optional<Entry> m_entry;
    QPointer<SpeedEntryPopover> m_popover;
    QVariantAnimation* m_fillAnimation = nullptr;
    double m_drawnFill = 0;
    std::optional<double> m_lastShown;
};

}  // namespace norvale
