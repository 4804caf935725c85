/*
 * Keeps the timeline in step with the editor model and runs the button that acts on the region
 * under the pointer. Model signals lead to a repaint, to a new height or to a fresh look at the
 * hovered region, while geometry and layout are recomputed from the model and the current width
 * whenever they are needed. Hovering sets a time, the time selects a region, and the region
 * decides the button's text, place and fade. Zooming and panning go the other way, from the zoom
 * filter into the model, whose viewport signal then refreshes the hover and the picture.
 */
#include "editor/TimelineWidget.h"

#include "editor/EditorModel.h"
#include "session/BubbleEdits.h"
#include "editor/TimelineVolumeLine.h"
#include "editor/TimelineZoomFilter.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "session/Formatters.h"

#include <QAccessible>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHelpEvent>
#include <QToolButton>
#include <QToolTip>
#include <QVariantAnimation>

#include <cmath>

namespace norvale {

using platform::MediaTime;

namespace {
constexpr int kFadeMs = 120;
}

// The model and the preferences are kept by reference and must outlive the widget. How much a
// signal refreshes depends on what it can change: the playhead a few columns, the bubble track the
// height, edits and the viewport the hovered region as well as the picture.
TimelineWidget::TimelineWidget(EditorModel& model, const platform::AccessibilityPrefs& prefs, QWidget* parent)
    // The tree's factory goes in before anything here can ask for the widget's interface.
    : QWidget((installAccessibility(), parent)),
      m_model(model),
      m_prefs(prefs),
      m_regionButton(new QToolButton(this)),
      m_regionButtonOpacity(new QGraphicsOpacityEffect(m_regionButton)),
      m_fade(new QVariantAnimation(this)) {
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, Qt reports moves only while a button is held, and hovering depends on the
    // others.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Timeline"));

    m_regionButton->setFocusPolicy(Qt::NoFocus);
    m_regionButton->setAutoRaise(false);
    m_regionButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_regionButton->setGraphicsEffect(m_regionButtonOpacity);
    m_regionButton->hide();
    // Lets eventFilter see the pointer leave the button.
    m_regionButton->installEventFilter(this);
    connect(m_regionButton, &QToolButton::clicked, this, [this] {
        if (!m_hoveredRegion) return;
        // A copy, because the action edits the model, and the resulting editsChanged can replace
        // or clear m_hoveredRegion while the action is still using the region.
        const TimelineRegion region = *m_hoveredRegion;
        performRegionAction(region, m_model);
    });
    m_fade->setDuration(kFadeMs);
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { m_regionButtonOpacity->setOpacity(value.toDouble()); });
    // Fading in ends here too, so the opacity tells the two apart: the button is hidden only after
    // it has faded out.
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        if (m_regionButtonOpacity->opacity() <= 0) m_regionButton->hide();
    });

    refreshHeight();
    connect(&m_model, &EditorModel::bubbleTrackChanged, this, [this] {
        refreshHeight();
        update();
    });
    connect(&m_model, &EditorModel::playheadChanged, this, &TimelineWidget::playheadMoved);
    connect(&m_model, &EditorModel::editsChanged, this, [this] {
        refreshHoveredRegion();
        update();
    });
    // Zooming or scrolling moves the recording under a pointer that stays still, so the hover time
    // is read again from the cursor's position. Outside the lanes the old time is kept.
    connect(&m_model, &EditorModel::timelineViewportChanged, this, [this] {
        if (m_hoverTime) {
            const QPointF pointer = mapFromGlobal(QCursor::pos());
            if (timelineLayout().lanes().contains(pointer)) m_hoverTime = timelineGeometry().time(pointer.x());
        }
        refreshHoveredRegion();
        update();
    });
    // These need a repaint and nothing else. qOverload<> picks the update() without arguments.
    for (auto signal : {&EditorModel::selectionChanged, &EditorModel::thumbnailsChanged, &EditorModel::waveformChanged,
                        &EditorModel::noiseMarkersChanged, &EditorModel::isBubbleSelectedChanged,
                        &EditorModel::manifestChanged, &EditorModel::phaseChanged})
        connect(&m_model, signal, this, qOverload<>(&QWidget::update));
    connect(&m_prefs, &platform::AccessibilityPrefs::changed, this, qOverload<>(&QWidget::update));
    installZoomFilter();
}

// Defined here, where TimelineZoomFilter is a complete type, as deleting m_zoomFilter requires.
TimelineWidget::~TimelineWidget() = default;

// Built anew on each call, so it follows the current width and whether there is a bubble track to
// give a camera lane.
TimelineLayout TimelineWidget::timelineLayout() const {
    return TimelineLayout{double(width()), m_model.bubbleTrack().has_value()};
}

TimelineGeometry TimelineWidget::timelineGeometry() const {
    return TimelineGeometry(m_model.edits(), m_model.timelineViewport(), width());
}

TimelinePalette TimelineWidget::timelinePalette() const {
    return TimelinePalette::make(palette(), m_prefs.increaseContrast());
}

QSize TimelineWidget::sizeHint() const { return {640, int(std::lround(timelineLayout().height()))}; }

QSize TimelineWidget::minimumSizeHint() const { return {120, int(std::lround(timelineLayout().height()))}; }

std::optional<BubbleEdits> TimelineWidget::shownKeyframes() const { return m_model.effectiveKeyframes(); }

bool TimelineWidget::showsScroller() const { return m_model.timelineViewport().zoom > 1; }

// Gives no handle without audio, when the model refuses a volume change, without a selection, or
// when the selection has no x range. Paint code relies on this instead of repeating the checks.
std::optional<TimelineWidget::VolumeHandle> TimelineWidget::volumeHandle(const TimelineGeometry& geometry) const {
    if (m_model.waveform().kind == WaveformState::Kind::unavailable) return std::nullopt;
    if (!m_model.canAdjustSelectionVolume()) return std::nullopt;
    const std::optional<platform::TimeRange> selection = m_model.clampedSelection();
    if (!selection) return std::nullopt;
    const std::optional<ClosedRange> span = geometry.xRange(*selection);
    if (!span) return std::nullopt;
    // When the model reports no volume for the selection, the handle sits at a gain of 1.0.
    return VolumeHandle{span->lower, span->upper, m_model.selectionVolume().value_or(1.0f)};
}

// Carries out the button's action for the region's kind and passes on the model's answer. Trimmed
// ends have no action here and give false.
bool TimelineWidget::performRegionAction(const TimelineRegion& region, EditorModel& model) {
    using Type = TimelineRegion::Kind::Type;
    switch (region.kind.type) {
    case Type::suggestedCut:
        return model.toggleSuggestedCut(region.kind.index, region.kind.applied, region.actionTitle());
    case Type::speed:
        return model.resetSpeed(region, QStringLiteral("Normal Speed"));
    case Type::volume:
        return model.resetVolume(region, QStringLiteral("Volume"));
    case Type::cut:
        return model.restoreCut(region, QStringLiteral("Restore"));
    case Type::trimmedStart:
    case Type::trimmedEnd:
        break;
    }
    return false;
}

// The height depends on whether there is a camera lane, so this must run again when the bubble
// track comes or goes.
void TimelineWidget::refreshHeight() { setFixedHeight(int(std::lround(timelineLayout().height()))); }

void TimelineWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The button's place follows from the width, through the geometry.
    placeRegionButton();
}

void TimelineWidget::playheadMoved() {
    const TimelineLayout layout = timelineLayout();
    const double x = timelineGeometry().x(m_model.playhead().isNumeric() ? m_model.playhead().seconds() : 0);
    if (m_model.isBubbleSelected()) {
        // Which diamond is current follows the playhead.
        update();
        return;
    }
    // Only the columns the playhead leaves and enters.
    if (m_paintedPlayheadX >= 0) update(layout.playheadColumn(m_paintedPlayheadX).toAlignedRect());
    // toAlignedRect rounds outwards: a column from 10.25 to 19.75 becomes 10 to 20, so no sliver
    // of the line is left behind.
    update(layout.playheadColumn(x).toAlignedRect());
}

void TimelineWidget::installZoomFilter() {
    m_zoomFilter = std::make_unique<TimelineZoomFilter>(this);
    m_zoomFilter->onZoom = [this](double factor, double x) {
        // The x under the pointer is turned into a time before the zoom changes the geometry, and
        // goes to the model along with the factor.
        m_model.zoomTimeline(factor, timelineGeometry().seconds(x));
    };
    m_zoomFilter->onPan = [this](double delta) {
        const TimelineGeometry geometry = timelineGeometry();
        const double span = geometry.visibleSpan();
        // Written as a negation so that NaN is refused along with zero and negative spans.
        if (!(span > 0)) return false;
        const double pointsPerSecond = geometry.pointsPerSecond();
        if (!(pointsPerSecond > 0) || !std::isfinite(pointsPerSecond)) return false;
        // Pixels become seconds with the sign reversed: a delta of 50 at 100 points per second
        // scrolls by -0.5 seconds. The model's answer is returned to the filter.
        return m_model.scrollTimeline(-delta / pointsPerSecond);
    };
}

// Hover and the region button.

void TimelineWidget::setHoverTime(std::optional<MediaTime> time) {
    if (time == m_hoverTime) return;
    m_hoverTime = std::move(time);
    refreshHoveredRegion();
}

// Finds the region at the hover time and brings the button in line with it. While a selection, a
// trim or a keyframe is being dragged there is no hovered region, so the button fades out of the
// way.
void TimelineWidget::refreshHoveredRegion() {
    std::optional<TimelineRegion> region;
    if (!m_isSelecting && !m_model.isTrimDragging() && !m_model.keyframeDragIndex() && m_hoverTime)
        region = TimelineRegion::region(*m_hoverTime, m_model.edits());
    if (region == m_hoveredRegion) return;
    // The same region may come back changed, for instance with a new range. Its text and place are
    // then updated, but the fade doesn't start over.
    const bool changedIdentity = !region || !m_hoveredRegion || region->id() != m_hoveredRegion->id();
    m_hoveredRegion = std::move(region);
    if (!m_hoveredRegion) {
        fadeRegionButton(false);
        return;
    }
    const TimelineRegion& r = *m_hoveredRegion;
    m_regionButton->setText(r.actionTitle());
    m_regionButton->setToolTip(r.accessibilityDescription());
    m_regionButton->setAccessibleName(r.actionTitle() + QStringLiteral(": ") + r.accessibilityDescription());
    m_regionButton->adjustSize();
    placeRegionButton();
    if (changedIdentity) fadeRegionButton(true);
}

// Centres the button on the region's x range. If the geometry gives none, the middle is worked out
// from the raw start and end, with an end before the start counted as the start.
void TimelineWidget::placeRegionButton() {
    if (!m_hoveredRegion) return;
    const TimelineGeometry geometry = timelineGeometry();
    const TimelineLayout layout = timelineLayout();
    const platform::TimeRange& range = m_hoveredRegion->range;
    double mid = 0;
    if (const std::optional<ClosedRange> span = geometry.xRange(range)) {
        mid = (span->lower + span->upper) / 2;
    } else {
        const double a = geometry.x(range.start.isNumeric() ? range.start.seconds() : 0);
        const MediaTime end = range.end();
        const double b = geometry.x(end.isNumeric() ? end.seconds() : 0);
        mid = (a + std::max(a, b)) / 2;
    }
    const QSize size = m_regionButton->sizeHint();
    const QPointF centre(mid, layout.lanes().top() + TimelineLayout::kRegionButtonY);
    m_regionButton->setGeometry(int(std::lround(centre.x() - size.width() / 2.0)),
                                int(std::lround(centre.y() - size.height() / 2.0)), size.width(), size.height());
}

void TimelineWidget::fadeRegionButton(bool in) {
    // Stopped first, so the old run can't go on changing the opacity or hide a button that is
    // about to be shown.
    m_fade->stop();
    if (m_prefs.reduceMotion()) {
        // Full opacity even when hiding: an interrupted fade may have left a partial value, which
        // the next showing would inherit.
        m_regionButtonOpacity->setOpacity(1);
        m_regionButton->setVisible(in);
        return;
    }
    if (in) {
        m_regionButtonOpacity->setOpacity(0);
        m_regionButton->show();
        m_regionButton->raise();
    } else if (!m_regionButton->isVisible()) {
        return;
    }
    // Fading out starts from the current opacity, so leaving at 0.6 goes from 0.6 to 0 without a
    // jump. Fading in was set to 0 above.
    m_fade->setStartValue(m_regionButtonOpacity->opacity());
    m_fade->setEndValue(in ? 1.0 : 0.0);
    m_fade->start();
}

// Just watches the button: the event goes on to the base class whether or not the hover ends.
// While a press is in progress the hover is left alone.
bool TimelineWidget::eventFilter(QObject* watched, QEvent* event) {
    // Leaving the button out of the timeline ends the hover (the timeline saw its own leave
    // when the pointer went onto the button).
    if (watched == m_regionButton && event->type() == QEvent::Leave && !m_press &&
        !rect().contains(mapFromGlobal(QCursor::pos())))
        setHoverTime(std::nullopt);
    return QWidget::eventFilter(watched, event);
}

bool TimelineWidget::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const TimelineLayout layout = timelineLayout();
        const Hit hit = hitTest(help->pos());
        QString text;
        if (hit.item == Item::diamond) {
            // The hit's index is checked against the keyframes fetched here, so an index past
            // their end gives no text.
            if (const std::optional<BubbleEdits> keyframes = shownKeyframes();
                keyframes && hit.index < int(keyframes->keyframes.size()))
                text = QStringLiteral("Camera keyframe at ") + formatClock(keyframes->keyframes[size_t(hit.index)].t, false);
        } else if (layout.hasCamera && layout.camera().contains(help->pos()) && hit.item == Item::lanes) {
            text = QStringLiteral(
                "Camera keyframes. Move, resize or frame the bubble in the preview to change it from the playhead.");
        }
        if (text.isEmpty()) {
            QToolTip::hideText();
            // Left unaccepted, so that Qt can offer the request to the parent widget.
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, this);
        }
        return true;
    }
    // The timeline's colours are made from the palette at each paint, so a repaint is enough to
    // pick up the change.
    if (event->type() == QEvent::PaletteChange) update();
    return QWidget::event(event);
}

}  // namespace norvale
