/*
 * Shows the bubble's editing layers over the video and turns the framing bar's and accessibility
 * actions into changes on the editor model. Model signals lead to refreshDisplay, which stores a
 * new snapshot in m_display; painting, the cursor and the bar's position are worked out from it.
 * Edits run the other way: they take the placement at the playhead from the model, derive a new
 * one and send it between beginBubbleChange and endBubbleChange. Pan and zoom steps send only the
 * update, so their callers must have opened the change. Positions from Qt pass through toOverlay
 * before they meet the bubble's geometry.
 */
#include "editor/EditorBubbleOverlay.h"

#include "camera/BubbleFramingBar.h"
#include "camera/BubbleFramingBarModel.h"
#include "camera/CameraBubbleView.h"
#include "editor/EditorBubbleOverlayPainter.h"
#include "editor/EditorModel.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/x11/X11RootSpace.h"

#include <QPainter>
#include <QPointer>

#include <cmath>

namespace norvale {

namespace G = EditorBubbleOverlayGeometry;
using BubbleGeometry::Anchor;
using platform::Point;
using platform::Rect;

namespace {

// Room kept between the framing bar and the overlay's edges.
constexpr double kBarMargin = 8;
// Leaves room for rounding: a zoom of 1.00005 still counts as default, 1.0002 does not.
constexpr double kDefaultFramingTolerance = 1e-4;

}  // namespace

// Default means a zoom of 1 centred on the middle of the camera picture, (0.5, 0.5). The menu
// entry and the bar's reset button are enabled by this test.
bool EditorBubbleOverlay::isDefaultFraming(const BubbleFraming& f) {
    return std::fabs(f.zoom - 1) < kDefaultFramingTolerance && std::fabs(f.center.x - 0.5) < kDefaultFramingTolerance &&
           std::fabs(f.center.y - 0.5) < kDefaultFramingTolerance;
}

// Answers an index only for a loaded session that still exists and has its bubble selected.
// Callers ask again right before deleting, because the index depends on the playhead.
std::optional<int> EditorBubbleOverlay::keyframeToDelete(const EditorModel& model) {
    if (model.phase().kind != EditorModel::Phase::Kind::ready || model.isSessionDeleted() || !model.isBubbleSelected())
        return std::nullopt;
    return model.keyframeIndexAtPlayhead();
}

// The string is built once and lives as long as the program, so the returned reference stays
// valid.
const QString& EditorBubbleOverlay::accessibleHelpText() {
    static const QString text = QStringLiteral(
        "Click the bubble to select it. Drag to move it from the playhead, or drag a corner to resize it. Pinch or scroll "
        "to frame the camera, or double-click to frame it with the mouse.");
    return text;
}

EditorBubbleOverlay::EditorBubbleOverlay(EditorModel& model, platform::Haptics& haptics,
                                         platform::AccessibilityPrefs& prefs, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_haptics(haptics),
      m_prefs(prefs),
      m_framingBarModel(new BubbleFramingBarModel(this)),
      m_framingBar(new BubbleFramingBar(*m_framingBarModel, prefs.increaseContrast(), this)) {
    NORVALE_ASSERT_MAIN_THREAD();
    // Transparent over the video; keys stay with the window.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, moves would arrive only with a button held, and hover and corner cursors
    // would not follow the pointer.
    setMouseTracking(true);

    // The bar lies above everything the overlay paints, sized once to fit its controls, which
    // take no focus either.
    m_framingBar->resize(m_framingBar->sizeHint());
    // Done after the bar has built its controls, because findChildren sees only those that exist
    // now.
    for (QWidget* control : m_framingBar->findChildren<QWidget*>()) control->setFocusPolicy(Qt::NoFocus);
    m_framingBar->hide();
    // The callbacks below hold this guarded pointer, which turns null when the overlay is
    // destroyed, so a late call does nothing.
    const QPointer<EditorBubbleOverlay> self(this);
    m_framingBarModel->onZoom = [self](double zoom) {
        if (self) self->framingBarZoom(zoom);
    };
    m_framingBarModel->onZoomEditingChanged = [self](bool editing) {
        if (self) self->framingBarEditing(editing);
    };
    m_framingBarModel->onReset = [self] {
        if (self) self->m_model.resetFraming();
    };
    m_framingBarModel->onDone = [self] {
        if (self) self->m_model.endFraming();
    };

    // One slot serves all these signals: refreshDisplay compares the whole snapshot, so a signal
    // that changes nothing visible costs no repaint.
    for (auto signal : {&EditorModel::bubbleTrackChanged, &EditorModel::playheadChanged, &EditorModel::manifestChanged,
                        &EditorModel::cameraSizeChanged, &EditorModel::isBubbleSelectedChanged,
                        &EditorModel::isFramingBubbleChanged, &EditorModel::framingCameraFrameChanged,
                        &EditorModel::shuttleChanged, &EditorModel::phaseChanged, &EditorModel::isSessionDeletedChanged})
        connect(&m_model, signal, this, &EditorBubbleOverlay::refreshDisplay);
    // Contrast is read from the preferences when painting and is no part of m_display, so a change
    // needs its own repaint.
    connect(&m_prefs, &platform::AccessibilityPrefs::changed, this, [this] {
        m_framingBar->setIncreasesContrast(m_prefs.increaseContrast());
        update();
    });

    platform::markAccessible(this, QAccessible::Grouping);
    setAccessibleName(QStringLiteral("Camera bubble"));
    platform::setAccessibleHelp(this, accessibleHelpText());
    // The list is made when it is asked for, so it fits the bubble's state at that moment.
    platform::setAccessibleActions(this, [self] {
        return self ? self->accessibilityActions() : std::vector<platform::AccessibleAction>{};
    });

    // Fills m_display from the model now, rather than waiting for the first signal.
    refreshDisplay();
}

EditorBubbleOverlay::~EditorBubbleOverlay() = default;

Rect EditorBubbleOverlay::bounds() const { return Rect(0, 0, width(), height()); }

// Derived from the snapshot and the present size on each call, so a resize leaves no stored
// rectangle to renew. bubbleRect builds on this one.
Rect EditorBubbleOverlay::contentRect() const { return G::contentRect(m_display.contentSize, bounds()); }

std::optional<Rect> EditorBubbleOverlay::bubbleRect() const { return G::bubbleRect(m_display.placement, contentRect()); }

Rect EditorBubbleOverlay::framingArea(const Rect& bubble) const { return G::framingArea(m_display, bubble, bounds()); }

// Overlay coordinates have y growing upwards, which the pan step in mouseMoveEvent relies on. The
// conversion depends on the height, so it is built from the current bounds.
Point EditorBubbleOverlay::toOverlay(QPointF widgetPoint) const {
    return platform::X11RootSpace{bounds()}.toModel(Point{widgetPoint.x(), widgetPoint.y()});
}

QPointF EditorBubbleOverlay::toWidget(Point overlayPoint) const {
    const Point p = platform::X11RootSpace{bounds()}.toRoot(overlayPoint);
    return {p.x, p.y};
}

void EditorBubbleOverlay::refreshDisplay() {
    NORVALE_ASSERT_MAIN_THREAD();
    EditorBubbleOverlayDisplay next = EditorBubbleOverlayDisplay::of(m_model);
    // Stops here when nothing shown has changed, which also spares the bar from being placed
    // again.
    if (next == m_display) return;
    m_display = std::move(next);
    // Runs after m_display is replaced, because the bar takes its zoom and place from it.
    updateFramingBar();
    update();
}

// Hides the bar unless a bubble is being framed with playback stopped; otherwise brings its values
// up to date and places it near the bubble, inside the margin.
void EditorBubbleOverlay::updateFramingBar() {
    const std::optional<Rect> bubble = bubbleRect();
    if (!bubble || m_display.isPlaying || !m_display.isFraming) {
        m_framingBar->hide();
        return;
    }
    // Clamped as in framingBarZoom, so the zoom the slider shows is the one its next change is
    // measured against.
    const BubbleFraming framing = m_display.placement->framing.clamped(m_display.cameraSize);
    m_framingBarModel->setZoom(framing.zoom);
    m_framingBarModel->setCanReset(!isDefaultFraming(framing));
    const QSize size = m_framingBar->size();
    const Rect screen = bounds().insetBy(kBarMargin, kBarMargin);
    const Rect frame = BubbleGeometry::framingBarFrame({double(size.width()), double(size.height())}, *bubble, screen);
    // The whole rectangle is converted, not its origin alone: with y turned over, the widget's top
    // edge comes from the frame's other edge. The position is then rounded to whole pixels.
    const Rect widgetFrame = platform::X11RootSpace{bounds()}.toRoot(frame);
    m_framingBar->move(int(std::lround(widgetFrame.minX())), int(std::lround(widgetFrame.minY())));
    m_framingBar->show();
}

void EditorBubbleOverlay::paintEvent(QPaintEvent*) {
    // Qt repaints the overlay for every video frame beneath it; while playing it draws nothing.
    if (m_display.isPlaying) return;
    // Hover, contrast and highlight colour are passed in beside the snapshot, so each of them has
    // to trigger update() itself when it changes.
    const EditorBubbleOverlayPainter::Layers layers = EditorBubbleOverlayPainter::layers(
        m_display, size(), m_isHovering, m_prefs.increaseContrast(), palette().color(QPalette::Highlight));
    QPainter painter(this);
    EditorBubbleOverlayPainter::paint(painter, layers, m_display.cameraFrame);
}

void EditorBubbleOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The bar's place depends on the overlay's size, which is not in the snapshot, so
    // refreshDisplay would not notice a resize.
    updateFramingBar();
    update();
}

void EditorBubbleOverlay::setHovering(bool hovering) {
    // Called on every mouse move, so it repaints only when the state flips.
    if (hovering == m_isHovering) return;
    m_isHovering = hovering;
    update();
}

// Runs on each move over the bubble, so the corner inset is kept and computed again only when the
// bubble's width or corner radius differs from the stored pair.
std::optional<Anchor> EditorBubbleOverlay::cornerAt(Point point, const Rect& bubble) {
    const double radius = m_display.style.cornerRadius;
    if (!m_cornerInset || m_cornerInset->side != bubble.width() || m_cornerInset->radius != radius)
        m_cornerInset = CornerInset{bubble.width(), radius, BubbleGeometry::cornerInset(bubble.width(), radius)};
    return BubbleGeometry::corner(point, bubble, m_cornerInset->inset);
}

void EditorBubbleOverlay::updateCursor(Point point) {
    const std::optional<Rect> bubble = bubbleRect();
    Qt::CursorShape shape = Qt::ArrowCursor;
    // In framing mode the corners don't resize, so only the open hand for panning is offered.
    // Outside it a corner takes precedence over the hand for moving, as it does in press.
    if (bubble && m_display.isFraming) {
        if (framingArea(*bubble).contains(point)) shape = Qt::OpenHandCursor;
    } else if (bubble && bubble->contains(point)) {
        const std::optional<Anchor> corner = cornerAt(point, *bubble);
        shape = corner ? CameraBubbleView::resizeCursor(*corner, m_display.placement->size) : Qt::OpenHandCursor;
    }
    setCursor(shape);
}

// True anywhere over the video picture, not just over the bubble, so that a press beside the
// bubble can deselect it. Margins around the picture and sessions without a bubble track are left
// to the widgets beneath.
bool EditorBubbleOverlay::takesInput(QPointF widgetPoint) const {
    return m_model.bubbleTrack().has_value() && contentRect().contains(toOverlay(widgetPoint));
}

std::optional<BubblePlacement> EditorBubbleOverlay::stateAtPlayhead() const {
    const std::optional<BubbleTrack>& track = m_model.bubbleTrack();
    if (!track) return std::nullopt;
    // A playhead without a numeric time reads the track at 0 s.
    const BubbleState state = track->state(m_model.playhead().isNumeric() ? m_model.playhead().seconds() : 0);
    return BubblePlacement{state.center, state.size, state.framing};
}

// Needs an open bubble change. Each step starts from the model's state at the playhead rather than
// from the start of the gesture, so the caller passes the movement since the last step. Centre and
// size go back unchanged.
void EditorBubbleOverlay::panFraming(Point delta) {
    const std::optional<BubblePlacement> state = stateAtPlayhead();
    const std::optional<Rect> bubble = bubbleRect();
    if (!state || !bubble) return;
    const BubbleFraming framing =
        G::pannedFraming(state->framing, m_display.cameraSize, bubble->width(), m_display.style.mirror, delta);
    m_model.updateBubbleChange({state->center, state->size, framing});
}

// Also needs an open change. The factor multiplies the present zoom, and the anchor is a position
// within the bubble, with (0.5, 0.5) as its middle.
void EditorBubbleOverlay::zoomFraming(double factor, Point anchor) {
    const std::optional<BubblePlacement> state = stateAtPlayhead();
    if (!state) return;
    const BubbleFraming framing = G::zoomedFraming(state->framing, m_display.cameraSize, m_display.style.mirror, factor, anchor);
    m_model.updateBubbleChange({state->center, state->size, framing});
}

void EditorBubbleOverlay::framingBarZoom(double zoom) {
    NORVALE_ASSERT_MAIN_THREAD();
    const std::optional<BubblePlacement> state = stateAtPlayhead();
    if (!state) return;
    // The slider gives an absolute zoom while zoomedFraming takes a factor, so the present zoom is
    // divided out: going from 2 to 3 is a factor of 1.5.
    const double current = state->framing.clamped(m_display.cameraSize).zoom;
    // Written as a negated comparison so that it also turns away a current zoom that is not a
    // number.
    if (!std::isfinite(zoom) || !(current > 0)) return;
    const BubbleFraming framing =
        G::zoomedFraming(state->framing, m_display.cameraSize, m_display.style.mirror, zoom / current, {0.5, 0.5});
    // During a slider drag framingBarEditing has already opened the change, so all its steps end
    // up in one undo step.
    if (m_isSliding) {
        m_model.updateBubbleChange({state->center, state->size, framing});
        return;
    }
    // A zoom outside a slider drag is a step of its own.
    m_model.beginBubbleChange();
    m_model.updateBubbleChange({state->center, state->size, framing});
    m_model.endBubbleChange(QStringLiteral("Frame Camera"));
}

void EditorBubbleOverlay::framingBarEditing(bool editing) {
    NORVALE_ASSERT_MAIN_THREAD();
    // Set before the change opens and cleared before it closes; framingBarZoom reads it to tell
    // whether it must open a change itself.
    m_isSliding = editing;
    if (editing) m_model.beginBubbleChange();
    else m_model.endBubbleChange(QStringLiteral("Frame Camera"));
}

// Each action answers whether it did anything, and false once the overlay is gone. Without a
// placement the list is empty; the last two entries appear only when there is a keyframe to delete
// or an edit to reset.
std::vector<platform::AccessibleAction> EditorBubbleOverlay::accessibilityActions() {
    NORVALE_ASSERT_MAIN_THREAD();
    std::vector<platform::AccessibleAction> actions;
    if (!m_display.placement) return actions;
    const QPointer<EditorBubbleOverlay> self(this);
    auto moveTo = [self](Anchor anchor) {
        return [self, anchor] { return self && self->moveBubble(anchor); };
    };
    actions.push_back({QStringLiteral("Move to top-left corner"), moveTo(Anchor::topLeft)});
    actions.push_back({QStringLiteral("Move to top-right corner"), moveTo(Anchor::topRight)});
    actions.push_back({QStringLiteral("Move to bottom-left corner"), moveTo(Anchor::bottomLeft)});
    actions.push_back({QStringLiteral("Move to bottom-right corner"), moveTo(Anchor::bottomRight)});
    actions.push_back({QStringLiteral("Reset framing"), [self] { return self && self->m_model.resetFraming(); }});
    if (keyframeToDelete(m_model)) {
        actions.push_back({QStringLiteral("Delete keyframe"), [self] {
                               if (!self) return false;
                               // The index is looked up when the action runs, as the playhead may
                               // have moved since the list was made.
                               const std::optional<int> index = keyframeToDelete(self->m_model);
                               return index && self->m_model.deleteKeyframe(*index);
                           }});
    }
    if (m_display.hasEdits)
        actions.push_back({QStringLiteral("Reset camera layout"), [self] { return self && self->m_model.resetCameraLayout(); }});
    return actions;
}

// Moves the bubble to a corner as one complete undo step, keeping its size and framing. Both ways
// of failing return before the change is opened, so they leave no empty step behind.
bool EditorBubbleOverlay::moveBubble(Anchor anchor) {
    NORVALE_ASSERT_MAIN_THREAD();
    const std::optional<BubblePlacement> state = stateAtPlayhead();
    if (!state) return false;
    const std::optional<Point> centre = G::snappedCenter(anchor, contentRect(), *state);
    if (!centre) return false;
    m_model.beginBubbleChange();
    m_model.updateBubbleChange({*centre, state->size, state->framing});
    m_model.endBubbleChange(QStringLiteral("Move Camera"));
    return true;
}

}  // namespace norvale
