/*
 * Shows the editor's preview as a stack of hand-placed child widgets over black, and switches them
 * as the model's playback, state and bubble track change. State changes, resizes and showing pass
 * through layoutLayers, which ends by refreshing the speed badge target. Size and display scale go
 * the other way, from show, resize and screen-change events to the model, and repeats are dropped.
 * The badge target keeps its own copy of the range while its popover is open, so a moving playhead
 * cannot redirect the edit. The playback engine belongs to the model, so the player view has to be
 * detached from it on a change of playback and on destruction.
 */
#include "editor/PreviewArea.h"

#include "editor/EditorModel.h"
#include "editor/SpeedBadge.h"
#include "editor/SpeedEntryPopover.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/AccessibleTexts.h"
#include "platform/desktop/Symbols.h"
#include "platform/desktop/PlayerView.h"
#include "session/SpeedRange.h"

#include <QAccessibleActionInterface>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace norvale {

namespace {

constexpr int kIconSide = 48;
constexpr int kUnavailableWidth = 360;
constexpr QSize kBusySize{96, 6};

// Light over the black letterbox.
QPixmap unavailableSymbol(qreal devicePixelRatio) {
    // Rendered for the display's pixel density: the 48-point side asks for 96 device pixels at a
    // ratio of 2.
    return platform::symbolIcon(platform::Symbol::playSlash, QColor(255, 255, 255, 150))
        .pixmap(QSize(kIconSide, kIconSide), devicePixelRatio);
}

}  // namespace

// The clickable outline over the speed badge that the compositor burns into the frame: placed
// at the badge's rectangle in the area, so it lies exactly over the drawn capsule. A click opens
// the typed-speed popover for the range under the playhead; the range stays fixed while the
// popover is open.
class SpeedBadgeTarget final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kOutlineWidth = 1.5;
    static constexpr double kOutlineOpacity = 0.7;

    SpeedBadgeTarget(EditorModel& model, platform::Beeper& beeper, QWidget* area)
        : QWidget(area), m_model(model), m_beeper(beeper) {
        // For assistive technologies a button with the rate as its value, pressed as clicked.
        platform::markAccessible(this, QAccessible::Button);
        setAccessibleName(QStringLiteral("Speed"));
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Click to type the speed"));
        // The action's result comes from m_editing: with no range to edit, click leaves it empty
        // and the press reports false.
        platform::setAccessibleActions(this, [this] {
            return std::vector<platform::AccessibleAction>{{QAccessibleActionInterface::pressAction(), [this] {
                                                                click();
                                                                return m_editing.has_value();
                                                            }}};
        });
        hide();
        // These cover the model's side of the badge position. The area's own size is no model
        // signal and reaches refresh through layoutLayers.
        for (auto signal : {&EditorModel::editsChanged, &EditorModel::playheadChanged,
                            &EditorModel::previewStateChanged, &EditorModel::previewRenderSizeChanged})
            connect(&m_model, signal, this, &SpeedBadgeTarget::refresh);
    }
    // Disconnecting first keeps close() from running the closed handler, which would refresh a
    // target that is being destroyed.
    ~SpeedBadgeTarget() override {
        if (m_popover) {
            disconnect(m_popover, nullptr, this, nullptr);
            m_popover->close();
        }
    }

    // The range whose badge is shown: the one being edited while the popover is open.
    std::optional<SpeedRange> range() const { return m_editing ? m_editing : m_model.speedBadgeRange(); }
    SpeedEntryPopover* popover() const { return m_popover; }
    bool isHovered() const { return m_hovered; }

    // Follows the model and the area's size: placed over the badge, hidden without one.
    void refresh() {
        const std::optional<SpeedRange> speed = range();
        platform::setAccessibleValue(this, speed ? SpeedRange::rateText(speed->rate) : QString());
        const std::optional<platform::Size>& renderSize = m_model.previewRenderSize();
        std::optional<QRectF> badge;
        // The badge is part of the rendered frame, so its place depends on the render size as well
        // as on the area. Until the model has a render size there is nothing to place.
        if (speed && renderSize) {
            badge = SpeedBadge::rect(SpeedRange::rateText(speed->rate), QSizeF(renderSize->width, renderSize->height),
                                     QSizeF(parentWidget()->size()));
        }
        // The hover goes with the badge, so a badge that appears later starts without an outline
        // until the pointer enters it.
        if (!badge) {
            m_capsule = {};
            if (m_hovered) m_hovered = false;
            hide();
            return;
        }
        // Widgets sit on whole pixels while the badge may not, so the frame is rounded outwards
        // and the capsule keeps the remainder. A badge at (100.4, 50.6) sized 40 by 20 gives a
        // frame at (100, 50) sized 41 by 21 and a capsule at (0.4, 0.6), still exactly over the
        // drawn one.
        const QRect frame = badge->toAlignedRect();
        m_capsule = badge->translated(-frame.topLeft());
        setGeometry(frame);
        show();
        update();
    }

    // What a click does: stops the shuttle and opens the popover for the range.
    void click() {
        // Copied before the shuttle is stopped, so the edit applies to the range that was shown
        // when the click came, whatever the model does in response.
        const std::optional<SpeedRange> speed = range();
        if (!speed || !isVisible()) return;
        m_model.stopShuttle();
        m_editing = speed;
        // A second click while editing finds the same pinned range and keeps the open popover.
        if (m_popover) return;
        auto* popover = new SpeedEntryPopover(
            speed->rate,
            [this](double rate) {
                // A commit that arrives after the edit has ended is dropped, as there is no range
                // left to apply it to.
                if (!m_editing) return;
                // Held by value, so the call below does not depend on m_editing staying set while
                // the model reacts.
                const platform::TimeRange committed = m_editing->range;
                m_model.setSpeed(rate, committed, QStringLiteral("Change Speed"));
                // Closed only once the model has the new rate. Until then refresh shows the pinned
                // old range; the refresh after closing reads the model again.
                closePopover();
            },
            m_beeper, this);
        m_popover = popover;
        // Runs however the popover was closed, and is where the target returns to following the
        // playhead.
        connect(popover, &SpeedEntryPopover::closed, this, [this] {
            m_editing.reset();
            m_popover = nullptr;
            refresh();
        });
        popover->open(this, rect());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The badge itself is already in the picture, so at rest this widget paints nothing.
        if (!m_hovered && !m_editing) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Stroked inside the capsule's border.
        const double inset = kOutlineWidth / 2;
        const QRectF inner = m_capsule.adjusted(inset, inset, -inset, -inset);
        const double radius = inner.height() / 2;
        QColor white(Qt::white);
        white.setAlphaF(float(kOutlineOpacity));
        painter.setPen(QPen(white, kOutlineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner, radius, radius);
    }
    void enterEvent(QEnterEvent* event) override {
        QWidget::enterEvent(event);
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent* event) override {
        QWidget::leaveEvent(event);
        m_hovered = false;
        update();
    }
    void mousePressEvent(QMouseEvent* event) override {
        // The whole capsule takes the click, its transparent corners do not.
        if (event->button() != Qt::LeftButton || !capsulePath().contains(event->position())) {
            // An ignored press travels on to the parent widget, so the corners behave like the
            // picture around them.
            event->ignore();
            return;
        }
        m_pressed = true;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A click needs press and release both inside the capsule; dragging out before letting go
        // cancels it. The flag is cleared below on a release of whichever button.
        const bool clicked = m_pressed && event->button() == Qt::LeftButton && capsulePath().contains(event->position());
        m_pressed = false;
        if (clicked) click();
    }

private:
    QPainterPath capsulePath() const {
        QPainterPath path;
        path.addRoundedRect(m_capsule, m_capsule.height() / 2, m_capsule.height() / 2);
        return path;
    }
    void closePopover() {
        m_editing.reset();
        if (m_popover) m_popover->close();
    }

    EditorModel& m_model;          // not owned; outlives the target
    platform::Beeper& m_beeper;    // not owned
    // Set from the click until the popover closes. While set it takes precedence over the model's
    // range.
    std::optional<SpeedRange> m_editing;
    // Becomes null by itself if the popover is deleted elsewhere, which the null checks in this
    // class rely on.
    QPointer<SpeedEntryPopover> m_popover;
    QRectF m_capsule;              // in the target's coordinates
    bool m_hovered = false;
    bool m_pressed = false;
};

PreviewArea::PreviewArea(EditorModel& model, platform::Beeper& beeper, QWidget* parent)
    : QWidget(parent), m_model(model) {
    // Tells Qt not to clear the background first, so paintEvent has to fill the whole rectangle or
    // stale pixels would remain.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setMinimumSize(1, 1);

    m_player = new platform::PlayerView(this);
    m_player->hide();

    m_busy = new QProgressBar(this);
    m_busy->setRange(0, 0);   // busy, no progress
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(kBusySize);
    m_busy->setAccessibleName(QStringLiteral("Preparing the preview"));
    m_busy->hide();

    // "Preview unavailable" in the dark scheme: light texts over the letterbox.
    m_unavailable = new QWidget(this);
    // Child labels inherit this palette, so the title needs no colour of its own; only the
    // description overrides it.
    QPalette dark = m_unavailable->palette();
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    m_unavailable->setPalette(dark);
    auto* column = new QVBoxLayout(m_unavailable);
    column->setSpacing(8);
    m_unavailableIcon = new QLabel(m_unavailable);
    m_unavailableIcon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("Preview unavailable"), m_unavailable);
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    m_unavailableText = new QLabel(m_unavailable);
    m_unavailableText->setObjectName(QStringLiteral("description"));
    m_unavailableText->setAlignment(Qt::AlignCenter);
    m_unavailableText->setWordWrap(true);
    QPalette secondary = dark;
    secondary.setColor(QPalette::WindowText, QColor(255, 255, 255, 165));
    m_unavailableText->setPalette(secondary);
    column->addWidget(m_unavailableIcon);
    column->addWidget(title);
    column->addWidget(m_unavailableText);
    m_unavailable->setAccessibleName(QStringLiteral("Preview unavailable"));
    m_unavailable->hide();

    // Has to exist before the first layoutLayers below, which refreshes it without a null check.
    m_badgeTarget = new SpeedBadgeTarget(m_model, beeper, this);

    connect(&m_model, &EditorModel::playbackChanged, this, &PreviewArea::playbackChanged);
    connect(&m_model, &EditorModel::previewStateChanged, this, &PreviewArea::previewStateChanged);
    connect(&m_model, &EditorModel::bubbleTrackChanged, this, &PreviewArea::updateBubbleLayer);
    restack();
    // The signals report later changes only, so the playback and state the model already has are
    // taken over here.
    playbackChanged();
    previewStateChanged();
}

PreviewArea::~PreviewArea() {
    // The engine belongs to the model's playback; stop feeding this view first.
    if (m_showsPlayback && m_model.playback()) {
        // The callback holds a plain pointer to the player view, which is deleted with this area
        // while the playback lives on.
        m_model.playback()->onPictureSettling = nullptr;
        m_player->setEngine(nullptr);
    } else {
        m_player->forgetEngine();
    }
}

void PreviewArea::setBubbleLayer(QWidget* layer) {
    // Handing in the current layer again must stop here, since the delete below would destroy it.
    // Null is accepted and just removes the old layer.
    if (layer == m_bubbleLayer) return;
    delete m_bubbleLayer;
    m_bubbleLayer = layer;
    if (m_bubbleLayer) m_bubbleLayer->setParent(this);
    // Reparenting hides a widget and puts it above its siblings, so stacking order, visibility and
    // geometry are all set again.
    restack();
    updateBubbleLayer();
    layoutLayers();
}

void PreviewArea::playbackChanged() {
    PreviewPlayback* playback = m_model.playback();
    if (playback) {
        m_player->setEngine(&playback->engine());
        // After an edit the picture stays as it was until the frame at the playhead is ready.
        playback->onPictureSettling = [player = m_player](bool settling) { player->setHoldsPicture(settling); };
    } else if (m_showsPlayback) {
        // The model has already let its playback (and the engine with it) go.
        m_player->forgetEngine();
    }
    // Remembers that the view was given an engine. Once the model's playback is null, this is the
    // only sign that the view still has one to forget.
    m_showsPlayback = playback != nullptr;
    m_player->setVisible(m_showsPlayback);
}

void PreviewArea::previewStateChanged() {
    const PreviewState& state = m_model.previewState();
    m_busy->setVisible(state.kind == PreviewState::Kind::preparing);
    const bool failed = state.kind == PreviewState::Kind::failed;
    // The texts are replaced on failure only; in other states the overlay is hidden and keeps its
    // old text. The symbol is made anew each time to suit the current pixel ratio.
    if (failed) {
        m_unavailableIcon->setPixmap(unavailableSymbol(devicePixelRatioF()));
        m_unavailableText->setText(state.text);
        m_unavailable->setAccessibleDescription(state.text);
    }
    m_unavailable->setVisible(failed);
    updateBubbleLayer();
    // A new failure text may wrap to a different number of lines, so the overlay's height is
    // computed again.
    layoutLayers();
}

void PreviewArea::updateBubbleLayer() {
    if (!m_bubbleLayer) return;
    m_bubbleLayer->setVisible(m_model.bubbleTrack().has_value() &&
                              m_model.previewState().kind == PreviewState::Kind::ready);
}

void PreviewArea::restack() {
    // Back to front.
    for (QWidget* layer : {static_cast<QWidget*>(m_player), m_bubbleLayer, static_cast<QWidget*>(m_badgeTarget),
                           static_cast<QWidget*>(m_busy), m_unavailable})
        if (layer) layer->raise();
}

void PreviewArea::layoutLayers() {
    const QRect area = rect();
    m_player->setGeometry(area);
    if (m_bubbleLayer) m_bubbleLayer->setGeometry(area);
    m_busy->move(area.center() - QPoint(kBusySize.width() / 2, kBusySize.height() / 2));
    // At most 360 wide, with 12 points free on either side in a narrower area: 800 gives 360, 200
    // gives 176, and 20 gives 1 instead of a negative width. The height follows from the wrapped
    // text but never exceeds the area.
    const int width = std::min(kUnavailableWidth, std::max(area.width() - 24, 1));
    const int height = std::min(m_unavailable->layout()->heightForWidth(width), area.height());
    m_unavailable->setGeometry(QRect(area.center().x() - width / 2, area.center().y() - height / 2, width, height));
    m_badgeTarget->refresh();
}

QWidget* PreviewArea::badgeTarget() const { return m_badgeTarget; }

SpeedEntryPopover* PreviewArea::badgePopover() const { return m_badgeTarget->popover(); }

void PreviewArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void PreviewArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutLayers();
    // Sizes set while hidden are not reported; showEvent sends the one that counts.
    if (isVisible()) reportSize();
}

void PreviewArea::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchScreen();
    layoutLayers();
    reportSize();
}

void PreviewArea::watchScreen() {
    // The native window handle may not exist before the widget is shown, hence the call from
    // showEvent. If the area has moved to another window, the old connection is dropped so that
    // its screen changes no longer report here.
    QWindow* window = this->window()->windowHandle();
    if (!window || window == m_watchedWindow) return;
    if (m_watchedWindow) disconnect(m_watchedWindow, nullptr, this, nullptr);
    m_watchedWindow = window;
    connect(window, &QWindow::screenChanged, this, [this] { reportSize(); });
}

void PreviewArea::reportSize() {
    NORVALE_ASSERT_MAIN_THREAD();
    const platform::Size size(width(), height());
    const double scale = devicePixelRatioF();
    if (m_reported && m_reported->first == size && m_reported->second == scale) return;
    // Stored before the model is told, so a nested report of the same values returns at the check
    // above.
    m_reported = std::make_pair(size, scale);
    m_model.updatePreviewViewSize(size, scale);
}

}  // namespace norvale

#include "PreviewArea.moc"
