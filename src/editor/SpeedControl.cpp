/*
 * Shows the speed of the model's target stretch on a three-slot bar and lets the pointer or
 * assistive technologies change it. A left press starts a hold timer and ends in one of three
 * ways: a release picks the pressed slot's stop speed, a movement past the threshold becomes a
 * drag applied on release, and the timer opens the popover for typing. Changes go to the model,
 * whose signals come back through refresh; labels, fill and accessible value are all derived from
 * shownSpeed, which prefers a running drag to the model. An open popover keeps the stretch it was
 * opened for, even if the selection moves on.
 */
#include "editor/SpeedControl.h"

#include "editor/EditorModel.h"
#include "editor/SpeedEntryPopover.h"
#include "editor/SpeedScale.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/AccessibleTexts.h"
#include "platform/desktop/Haptics.h"
#include "session/SpeedRange.h"

#include <QAccessibleActionInterface>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace norvale {

using platform::TimeRange;

namespace {

constexpr double kFillRadius = 6;
constexpr double kBackgroundRadius = 8;
constexpr double kDisabledOpacity = 0.45;
constexpr double kUnselectedOpacity = 0.6;
constexpr double kAccessibleStep = 0.1;
// The fill settles in about this long after the shown speed changes.
constexpr int kFillAnimationMs = 200;

const QString kTypeASpeed = QStringLiteral("Type a Speed");

// False for a missing, invalid or empty range, none of which can take a speed.
bool hasLength(const std::optional<TimeRange>& range) {
    return range && range->isValid() && range->duration > platform::MediaTime::zero();
}

}  // namespace

SpeedControl::SpeedControl(EditorModel& model, platform::Scheduler& scheduler, platform::Haptics& haptics,
                           platform::Beeper& beeper, platform::AccessibilityPrefs& prefs, QWidget* parent)
    : QWidget(parent), m_model(model), m_scheduler(scheduler), m_haptics(haptics), m_beeper(beeper), m_prefs(prefs) {
    // For assistive technologies one adjustable element: the shown speed's text as its value,
    // a step of a tenth either way, an action per stop speed and one that opens the popover.
    platform::markAccessible(this, QAccessible::Slider);
    setAccessibleName(QStringLiteral("Speed"));
    platform::setAccessibleNumber(this, {[this] { return shownSpeed(); }, [this](double rate) { applySpeed(rate); },
                                         kSpeedStops[0], kTopSpeed, kAccessibleStep});
    platform::setAccessibleActions(this, [this] {
        std::vector<platform::AccessibleAction> actions{
            {QAccessibleActionInterface::increaseAction(), [this] { return adjustSpeed(kAccessibleStep); }},
            {QAccessibleActionInterface::decreaseAction(), [this] { return adjustSpeed(-kAccessibleStep); }},
        };
        // Each stop is captured by value, since the loop variable is gone when the action runs.
        for (double stop : kSpeedStops)
            actions.push_back({SpeedRange::rateText(stop), [this, stop] { return applySpeed(stop); }});
        // With no slot selected the popover opens at the first one. openEntry returns nothing, so
        // success is read from m_entry.
        actions.push_back({kTypeASpeed, [this] {
                               openEntry(selectedSlot().value_or(0));
                               return m_entry.has_value();
                           }});
        return actions;
    });
    setToolTip(QStringLiteral("Click a speed, drag along the bar for speeds in between, or hold to type one"));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // m_drawnFill is the width painted and fillWidth the width to reach; the animation carries the
    // one to the other.
    m_fillAnimation = new QVariantAnimation(this);
    m_fillAnimation->setDuration(kFillAnimationMs);
    m_fillAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_fillAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_drawnFill = value.toDouble();
        update();
    });

    for (auto signal : {&EditorModel::editsChanged, &EditorModel::selectionChanged, &EditorModel::playheadChanged,
                        &EditorModel::phaseChanged, &EditorModel::isSessionDeletedChanged})
        connect(&m_model, signal, this, &SpeedControl::refresh);
    refresh();
    // Puts the first fill in place directly, whether or not refresh saw a change.
    m_drawnFill = fillWidth();
}

SpeedControl::~SpeedControl() {
    m_holdTimer.cancel();
    if (m_popover) {
        // Closing it must not reach back into a control being destroyed.
        disconnect(m_popover, nullptr, this, nullptr);
        m_popover->close();
    }
}

// The rate is rounded to hundredths and limited before the comparison, so 1.004 and 0.9 both count
// as normal speed while 1.006 becomes 1.01 and counts as a change. A rate that is not finite
// counts as normal.
QString SpeedControl::actionName(double rate) {
    const double stored = std::isfinite(rate) ? std::clamp(std::round(rate * 100) / 100, 1.0, kTopSpeed) : 1.0;
    return stored == 1 ? QStringLiteral("Normal Speed") : QStringLiteral("Change Speed");
}

// Only a speed range that holds the whole of `range` counts. With 2× over seconds 0 to 10, the
// stretch 2 to 8 gives 2, but 8 to 12 gives 1.
double SpeedControl::rateHolding(const TimeRange& range) const {
    for (const SpeedRange& speed : m_model.edits().speeds)
        if (speed.range.containsRange(range)) return speed.rate;
    return 1;
}

// Empty means there is nothing to set a speed on. When the model reports a target but gives no
// range for it, normal speed is shown.
std::optional<double> SpeedControl::shownSpeed() const {
    if (m_dragRate) return m_dragRate;
    if (!m_model.hasSpeedTargetRange()) return std::nullopt;
    const std::optional<TimeRange> target = m_model.speedTargetRange();
    return target ? rateHolding(*target) : 1.0;
}

std::optional<int> SpeedControl::selectedSlot() const {
    const std::optional<double> shown = shownSpeed();
    if (!shown) return std::nullopt;
    return speedSegment(*shown);
}

double SpeedControl::fillWidth() const {
    // A drag's fill runs to the pointer's speed on the scale. At rest it covers the shown
    // speed's whole slot, so that the label of the chosen speed stands on the fill (the scale
    // puts 2× at the left edge of its slot, which left the fill under "1×").
    if (m_dragRate) return sliderFraction(*m_dragRate) * kBarWidth;
    const std::optional<int> slot = selectedSlot();
    // Slot 0 fills one slot width and slot 2 three; without a shown speed the fill is empty.
    return slot ? (*slot + 1) * kSlotWidth : 0;
}

QRect SpeedControl::barRect() const { return QRect(kPadding, kPadding, kBarWidth, kBarHeight); }

QRect SpeedControl::slotRect(int slot) const {
    return QRect(kPadding + std::clamp(slot, 0, 2) * kSlotWidth, kPadding, kSlotWidth, kBarHeight);
}

QSize SpeedControl::sizeHint() const { return QSize(kBarWidth + 2 * kPadding, kBarHeight + 2 * kPadding); }

// Not limited to the bar: during a drag Qt keeps sending moves from outside the widget, so the
// result can be negative or beyond kBarWidth.
double SpeedControl::barX(const QPointF& position) const { return position.x() - kPadding; }

// The enabled state is settled before the speed is read, because resetPress drops the drag rate
// that shownSpeed would otherwise still return.
void SpeedControl::refresh() {
    const bool enabled = m_model.hasSpeedTargetRange();
    if (isEnabled() != enabled) {
        // A disabled bar takes no pointer: a press under way ends without applying anything.
        if (!enabled) resetPress();
        setEnabled(enabled);
    }
    const std::optional<double> shown = shownSpeed();
    // Playhead signals often leave the speed as it was; without this test each one would restart
    // the fill's animation.
    if (shown != m_lastShown) {
        m_lastShown = shown;
        animateFillTo(fillWidth());
    }
    platform::setAccessibleValue(this, shown ? SpeedRange::rateText(*shown) : QString());
    update();
}

void SpeedControl::animateFillTo(double width) {
    m_fillAnimation->stop();
    // The fill follows a dragging pointer without delay, and never moves under reduced motion.
    if (m_dragRate || m_prefs.reduceMotion() || !isVisible()) {
        m_drawnFill = width;
        update();
        return;
    }
    // Starting from the painted width lets a change during a running animation continue from where
    // the fill stands, without a jump.
    m_fillAnimation->setStartValue(m_drawnFill);
    m_fillAnimation->setEndValue(width);
    m_fillAnimation->start();
}

void SpeedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    painter.setOpacity(enabled ? 1 : kDisabledOpacity);

    QColor background = palette().color(QPalette::WindowText);
    background.setAlphaF(0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(rect()), kBackgroundRadius, kBackgroundRadius);

    const QRectF bar(barRect());
    const std::optional<double> shown = shownSpeed();
    const std::optional<int> selected = selectedSlot();

    // The selected slot shows the actual speed in place of its stop, so a speed of 1.5 can be read
    // off the bar. `*shown` is read only for a selected slot, and there is none without a shown
    // speed.
    auto drawLabels = [&](const QColor& colour) {
        for (int slot = 0; slot < 3; ++slot) {
            const bool isSelected = selected == slot;
            const double rate = isSelected ? *shown : kSpeedStops[slot];
            QFont font = this->font();
            font.setWeight(isSelected ? QFont::DemiBold : QFont::Medium);
            painter.setFont(font);
            QColor c = colour;
            // Without a shown speed no label is singled out, so all three keep full colour and
            // only the painter's opacity dims them.
            c.setAlphaF(float(!shown || isSelected ? 1.0 : kUnselectedOpacity));
            painter.setPen(c);
            painter.drawText(QRectF(slotRect(slot)), Qt::AlignCenter | Qt::TextSingleLine, SpeedRange::rateText(rate));
        }
    };

    drawLabels(palette().color(QPalette::WindowText));
    if (m_drawnFill > 0) {
        QPainterPath fill;
        fill.addRoundedRect(QRectF(bar.left(), bar.top(), std::min(m_drawnFill, double(kBarWidth)), bar.height()),
                            kFillRadius, kFillRadius);
        painter.setPen(Qt::NoPen);
        painter.fillPath(fill, palette().color(QPalette::Highlight));
        // The labels read white where the fill is behind them.
        painter.save();
        // The same labels are drawn again at the same places, clipped to the fill, so a label
        // under the fill's edge changes colour exactly there.
        painter.setClipPath(fill);
        drawLabels(Qt::white);
        painter.restore();
    }
}

void SpeedControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    resetPress();
    m_pressed = true;
    m_pressX = barX(event->position());
    const int slot = speedSliderSegment(m_pressX, kBarWidth);
    QPointer<SpeedControl> self(this);
    // The scheduler may call after the widget is gone, hence the guarded pointer. The slot is
    // fixed at the press, so small movements do not change where the popover opens.
    m_holdTimer = m_scheduler.after(kHoldNs, [self, slot] {
        if (self) self->holdFired(slot);
    });
    event->accept();
}

void SpeedControl::holdFired(int slot) {
    // A late wake-up for a press that has ended or become a drag opens nothing.
    if (!m_pressed || m_holdTimer.isCancelled() || m_dragRate || m_pressOpenedEntry) return;
    // While this is set, the move and release handlers neither start a drag nor apply a speed,
    // should events arrive during openEntry.
    m_pressOpenedEntry = true;
    m_haptics.perform(platform::Haptics::Pattern::generic);
    openEntry(slot);
    // The popover takes the mouse, so this bar never sees the release: the press ends here.
    resetPress();
}

void SpeedControl::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed || m_pressOpenedEntry) return;
    const double x = barX(event->position());
    // The threshold matters only until the drag starts; after that, coming back to the pressed
    // point is still a drag.
    if (!m_dragRate && std::abs(x - m_pressX) < kDragThreshold) return;
    m_holdTimer.cancel();
    const double rate = speedForSliderPosition(x, kBarWidth);
    // One tick for each move that changes segment. The first move of a drag has no earlier rate to
    // compare with and gives none.
    if (m_dragRate && speedSegment(*m_dragRate) != speedSegment(rate))
        m_haptics.perform(platform::Haptics::Pattern::levelChange);
    // Held only here until the release; the model is not touched while dragging.
    m_dragRate = rate;
    refresh();
}

void SpeedControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) return;
    if (!m_pressOpenedEntry) {
        // Read before resetPress, which clears the drag rate. The press must end before
        // applySpeed, so that a refresh set off by the model shows the model's speed and not the
        // finished drag.
        const double rate = m_dragRate ? *m_dragRate : kSpeedStops[speedSliderSegment(m_pressX, kBarWidth)];
        resetPress();
        applySpeed(rate);
    }
    resetPress();
    // Needed when applySpeed changed nothing: no signal may come, and the fill has to go back to
    // the model's speed.
    refresh();
}

// Can be called in any state and repaints nothing; a caller that ends a drag must refresh.
void SpeedControl::resetPress() {
    m_holdTimer.cancel();
    m_holdTimer = {};
    m_pressed = false;
    m_pressOpenedEntry = false;
    m_dragRate.reset();
}

// Returns false without touching the model when there is no stretch with a length; otherwise the
// model's own answer is passed on.
bool SpeedControl::applySpeed(double rate) {
    const std::optional<TimeRange> target = m_model.speedTargetRange();
    if (!m_model.hasSpeedTargetRange() || !hasLength(target)) return false;
    return m_model.setSpeed(rate, *target, actionName(rate));
}

// The step starts from the shown speed, or from 1 if there is none: at 1.5 an increase asks for
// 1.6.
bool SpeedControl::adjustSpeed(double delta) {
    return applySpeed(shownSpeed().value_or(1.0) + delta);
}

void SpeedControl::openEntry(int slot) {
    const std::optional<TimeRange> target = m_model.speedTargetRange();
    if (!m_model.hasSpeedTargetRange() || !hasLength(target)) return;
    // Must come before m_entry is filled, as closeEntry empties it.
    closeEntry();
    m_entry = Entry{QUuid::createUuid(), std::clamp(slot, 0, 2), rateHolding(*target), *target};
    const QUuid id = m_entry->id;
    auto* popover = new SpeedEntryPopover(
        m_entry->rate,
        [this, id](double rate) {
            // The id ties each callback to its own opening, so a late call from an earlier popover
            // cannot change a speed or clear the newer entry.
            if (!m_entry || m_entry->id != id) return;
            // The stretch captured at the opening, whatever is selected now.
            const TimeRange range = m_entry->range;
            m_model.setSpeed(rate, range, actionName(rate));
            closeEntry();
        },
        m_beeper, this);
    m_popover = popover;
    connect(popover, &SpeedEntryPopover::closed, this, [this, id] {
        if (m_entry && m_entry->id == id) m_entry.reset();
    });
    popover->open(this, slotRect(m_entry->slot));
}

void SpeedControl::closeEntry() {
    // Emptied before the popover closes, so the closed handler finds no entry left to clear.
    m_entry.reset();
    if (m_popover) m_popover->close();
    m_popover = nullptr;
}

void SpeedControl::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* toggle = menu->addAction(QStringLiteral("Show Speed in Video"));
    toggle->setCheckable(true);
    // Set before the signal is connected; otherwise opening the menu on a shown indicator would
    // itself write to the model.
    toggle->setChecked(m_model.edits().showsSpeedIndicator);
    connect(toggle, &QAction::toggled, this, [this](bool on) {
        m_model.setShowsSpeedIndicator(on, on ? QStringLiteral("Show Speed") : QStringLiteral("Hide Speed"));
    });
    // popup returns at once, so the menu lives on the heap and deletes itself when closed.
    menu->popup(event->globalPos());
    event->accept();
}

SpeedEntryPopover* SpeedControl::popover() const { return m_popover; }

}  // namespace norvale
