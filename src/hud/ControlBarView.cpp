/*
 * Builds the bar's controls once, then shows and hides them to match a face computed from the
 * model and the picker. Phase, warning and selection changes go through applyFace, while clock,
 * level and noise changes go straight to the controls that display them. Clicks call the model's
 * actions, and the view follows when the model signals back. A layout change queues a size report,
 * which resizes the view and passes a new size to the window and the size handler. The shape
 * painted as glass is the same one offered for the window's mask.
 */
#include "hud/ControlBarView.h"

#include "hud/BarIconButton.h"
#include "hud/CameraToggle.h"
#include "hud/ControlBarModel.h"
#include "hud/ControlBarOptionsMenu.h"
#include "hud/ControlBarPresentation.h"
#include "hud/DiscardControl.h"
#include "hud/ElapsedTimeView.h"
#include "hud/HudSymbols.h"
#include "hud/MicStatusView.h"
#include "hud/PauseButton.h"
#include "hud/RecordButton.h"
#include "hud/WarningChip.h"
#include "picker/CaptureModeControl.h"
#include "picker/PickerModel.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/FloatingPanel.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/QtFrameTicker.h"
#include "session/AppSettings.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace norvale {

namespace {

const QColor kGlass(30, 30, 32, 224);        // over a compositing manager
const QColor kSolidGlass(44, 44, 48);        // cut out with a shape mask
const QColor kSecondaryText(168, 168, 173);   // reads at 4.5:1 or more on the glass
constexpr int kBodyPointSize = 13;
constexpr int kTextPadding = 10;
constexpr int kSpinnerSize = 16;
constexpr int kSpinnerPadding = 8;
constexpr int kStopSymbolSize = 11;

QLabel* label(const QString& text, QWidget* parent, int rightPadding) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPointSize(kBodyPointSize);
    f.setWeight(QFont::Medium);
    l->setFont(f);
    l->setContentsMargins(0, 0, rightPadding, 0);
    return l;
}

// A small indeterminate spinner: an arc turning while it is shown.
QWidget* spinner(QWidget* parent) {
    // moc does not support Q_OBJECT in a local class; none is needed, as the class adds no signals
    // or slots of its own.
    class Spinner : public QWidget {
    public:
        explicit Spinner(QWidget* p) : QWidget(p), m_turn(new QVariantAnimation(this)) {
            setFixedSize(kSpinnerSize + kSpinnerPadding, kSpinnerSize);
            m_turn->setStartValue(0.0);
            m_turn->setEndValue(360.0);
            m_turn->setDuration(1000);
            // A loop count of -1 repeats until stop() is called.
            m_turn->setLoopCount(-1);
            QObject::connect(m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
        }

    protected:
        // The animation is tied to visibility, so a hidden spinner causes no repaints.
        void showEvent(QShowEvent*) override { m_turn->start(); }
        void hideEvent(QHideEvent*) override { m_turn->stop(); }
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(palette().color(QPalette::WindowText), 2, Qt::SolidLine, Qt::RoundCap));
            // The 2 pixel inset leaves room for the pen's width, and the padding lies on the left.
            const QRectF r(kSpinnerPadding + 2, 2, kSpinnerSize - 4, kSpinnerSize - 4);
            // drawArc counts in sixteenths of a degree, anticlockwise when positive. At 90 degrees
            // the start is -1440, so the arc turns clockwise, and its span of 4320 is three
            // quarters of a circle.
            p.drawArc(r, static_cast<int>(-m_turn->currentValue().toDouble() * 16), 270 * 16);
        }

    private:
        QVariantAnimation* m_turn;
    };
    return new Spinner(parent);
}

}  // namespace

ControlBarView::ControlBarView(Services services, QWidget* parent) : QWidget(parent), m_services(std::move(services)) {
    ControlBarModel& model = m_services.model;
    const platform::AccessibilityPrefs* prefs = &m_services.prefs;
    QPalette pal = palette();
    // Child widgets inherit these colours, which is how the spinner's arc comes to be drawn in
    // white.
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::ButtonText, Qt::white);
    pal.setColor(QPalette::Text, Qt::white);
    pal.setColor(QPalette::PlaceholderText, kSecondaryText);
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kChipSpacing);
    // The layout holds the view at its size hint, so the view grows and shrinks with whatever is
    // shown in it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    // The reference fills the array's own pointers. The chips enter the column before the bar and
    // so stack above it.
    for (WarningChip*& chip : m_chips) {
        chip = new WarningChip(this);
        chip->hide();
        column->addWidget(chip, 0, Qt::AlignHCenter);
    }
    m_bar = new QWidget(this);
    m_bar->setFixedHeight(kBarHeight);
    column->addWidget(m_bar, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout(m_bar);
    row->setContentsMargins(kBarPadding, 0, kBarPadding, 0);
    row->setSpacing(kSpacing);

    m_close = new BarIconButton(prefs, m_bar);
    m_close->setIcon(hudSymbol(HudSymbol::xmark, Qt::white));
    connect(m_close, &QAbstractButton::clicked, this, [this] { m_services.model.actions().cancel(); });

    m_mode = new CaptureModeControl(m_services.picker, m_bar);
    // After the control has stored a new mode (only a new one reaches the model's observers),
    // every click, also on the current mode, is remembered for the next picker.
    connect(&m_mode->buttons(), &QButtonGroup::idClicked, this, [this] { m_services.settings.setLastPickerMode(m_services.picker.mode()); });

    m_stop = new RecordButton(RecordButton::Kind::stop, prefs, m_bar);
    m_stop->setIcon(hudSymbol(HudSymbol::stop, Qt::white));
    m_stop->setIconSize({kStopSymbolSize, kStopSymbolSize});
    m_stop->setAccessibleName(QStringLiteral("Stop recording"));
    connect(m_stop, &QAbstractButton::clicked, this, [this] { m_services.model.actions().stop(); });

    m_pause = new PauseButton(prefs, m_bar);
    m_pause->pause = [this] { m_services.model.actions().pause(); };
    m_pause->resume = [this] { m_services.model.actions().resume(); };

    m_elapsed = new ElapsedTimeView(m_services.scheduler, m_services.prefs, m_bar);
    // A ticker factory in the services takes precedence; without one, the view makes a
    // QtFrameTicker limited to the microphone view's highest redraw rate.
    m_mic = new MicStatusView(prefs, m_services.makeTicker ? m_services.makeTicker() : std::make_unique<platform::QtFrameTicker>(this, MicStatusView::kMaxRedrawHz), m_bar);
    m_camera = new CameraToggle(model, prefs, m_bar);
    m_discard = new DiscardControl(prefs, m_bar);
    m_discard->discard = [this] { m_services.model.actions().discard(); };
    m_options = new ControlBarOptionsButton(model, prefs, m_bar);

    m_record = new RecordButton(RecordButton::Kind::record, prefs, m_bar);
    m_record->setText(QStringLiteral("Record"));
    m_record->setAccessibleName(QStringLiteral("Record"));
    connect(m_record, &QAbstractButton::clicked, this, [this] { m_services.model.actions().record(); });

    m_countdown = label({}, m_bar, kTextPadding);
    m_spinner = spinner(m_bar);
    m_saving = label(QStringLiteral("Saving…"), m_bar, kTextPadding);

    // The order of this list is the order from left to right, whatever order a face names its
    // slots in. All start hidden, which takes them out of the layout until applyFace asks for
    // them.
    for (QWidget* w : {static_cast<QWidget*>(m_close), static_cast<QWidget*>(m_mode), static_cast<QWidget*>(m_stop),
                       static_cast<QWidget*>(m_pause), static_cast<QWidget*>(m_elapsed), static_cast<QWidget*>(m_mic),
                       static_cast<QWidget*>(m_camera), static_cast<QWidget*>(m_discard), static_cast<QWidget*>(m_options),
                       static_cast<QWidget*>(m_record), static_cast<QWidget*>(m_countdown), m_spinner, static_cast<QWidget*>(m_saving)}) {
        w->hide();
        row->addWidget(w, 0, Qt::AlignVCenter);
    }

    connect(&model, &ControlBarModel::phaseChanged, this, [this] {
        // A phase can differ while its state stays the same, and then an open discard confirmation
        // is left open. The face is applied in either case.
        if (!(m_services.model.phase() == m_phase)) {
            // The discard confirmation starts closed whenever it comes back into view.
            if (m_services.model.phase().state != m_phase.state) m_discard->reset();
            m_phase = m_services.model.phase();
        }
        applyFace();
    });
    connect(&model, &ControlBarModel::warningsChanged, this, [this] {
        applyFace();
        speak();
    });
    // The paused state is read on the clock's signal too, so the pause button and the time change
    // together.
    connect(&model, &ControlBarModel::clockChanged, this, [this] {
        m_elapsed->setClock(m_services.model.clock());
        m_pause->setPaused(m_services.model.isPaused());
        speak();
    });
    connect(&model, &ControlBarModel::levelsChanged, this, [this] { m_mic->setLevels(m_services.model.levels()); });
    connect(&model, &ControlBarModel::noiseChanged, this, [this] { m_mic->setNoise(m_services.model.noise()); });
    connect(&m_services.picker, &PickerModel::selectionChanged, this, &ControlBarView::applyFace);
    connect(&m_services.presentation, &ControlBarPresentation::isShownChanged, this, &ControlBarView::updateLive);
    // Shortcuts are optional; without them the help texts carry no key names.
    if (m_services.shortcuts) connect(m_services.shortcuts, &platform::GlobalShortcuts::shortcutChanged, this, &ControlBarView::updateHelpTexts);

    // Signals bring only later changes, so the model's present state is copied in by hand here.
    m_phase = model.phase();
    // Warnings and a pause that already exist count as spoken, so building the view does not
    // itself announce them.
    m_spoken = {model.warnings(), model.isPaused()};
    m_elapsed->setClock(model.clock());
    m_pause->setPaused(model.isPaused());
    m_mic->setLevels(model.levels());
    m_mic->setNoise(model.noise());
    updateLive();
    updateHelpTexts();
    applyFace();
}

ControlBarView::~ControlBarView() = default;

// Every slot needs a case here and a place in kAll within applyFace; a slot missing from kAll
// would never be shown or hidden.
QWidget* ControlBarView::slotWidget(ControlBarSlot slot) const {
    switch (slot) {
    case ControlBarSlot::close: return m_close;
    case ControlBarSlot::captureMode: return m_mode;
    case ControlBarSlot::stop: return m_stop;
    case ControlBarSlot::pause: return m_pause;
    case ControlBarSlot::elapsed: return m_elapsed;
    case ControlBarSlot::micStatus: return m_mic;
    case ControlBarSlot::camera: return m_camera;
    case ControlBarSlot::discard: return m_discard;
    case ControlBarSlot::options: return m_options;
    case ControlBarSlot::record: return m_record;
    case ControlBarSlot::countdownText: return m_countdown;
    case ControlBarSlot::spinner: return m_spinner;
    case ControlBarSlot::savingText: return m_saving;
    }
    return nullptr;
}

void ControlBarView::applyFace() {
    const ControlBarFace face = ControlBarFace::of(m_services.model, m_services.picker);
    // The stored face has an empty row until the first call ends, so the controls of the first
    // face appear without a fade.
    const bool first = m_face.row.empty();
    constexpr ControlBarSlot kAll[] = {ControlBarSlot::close,   ControlBarSlot::captureMode, ControlBarSlot::stop,
                                       ControlBarSlot::pause,   ControlBarSlot::elapsed,     ControlBarSlot::micStatus,
                                       ControlBarSlot::camera,  ControlBarSlot::discard,     ControlBarSlot::options,
                                       ControlBarSlot::record,  ControlBarSlot::countdownText, ControlBarSlot::spinner,
                                       ControlBarSlot::savingText};
    for (ControlBarSlot slot : kAll) {
        QWidget* w = slotWidget(slot);
        const bool wanted = face.has(slot);
        // isHidden() tells whether the control itself was hidden. isVisible() would also be false
        // while the bar's window is hidden, and controls already in place would be shown and faded
        // in again.
        if (wanted == !w->isHidden()) continue;
        w->setVisible(wanted);
        if (wanted && !first) fadeIn(w);
    }
    m_close->setToolTip(face.closeLabel);
    m_close->setAccessibleName(face.closeLabel);
    m_record->setEnabled(face.isRecordEnabled);
    m_record->setToolTip(face.recordHelp);
    m_countdown->setText(face.countdownText);
    // Warning i goes to chip i, and warnings beyond the number of chips are not shown. When
    // warnings A and B become just B, the first chip takes over B without a fade and the second is
    // hidden.
    for (size_t i = 0; i < m_chips.size(); ++i) {
        WarningChip* chip = m_chips[i];
        const bool shown = i < face.warnings.size();
        if (shown && !(chip->warning() == face.warnings[i] && !chip->isHidden())) {
            chip->setWarning(face.warnings[i]);
            if (chip->isHidden()) {
                chip->show();
                fadeIn(chip);
            }
        } else if (!shown && !chip->isHidden()) {
            chip->hide();
        }
    }
    // Stored after the loops, since the test for the first face reads the old value.
    m_face = face;
    // A hidden view's layouts are not told when its controls come and go: measure afresh.
    m_bar->layout()->invalidate();
    m_bar->updateGeometry();
    layout()->invalidate();
    // Reporting is queued, so several changes in one pass of the event loop lead to one
    // measurement.
    scheduleReport();
    update();
}

void ControlBarView::updateHelpTexts() {
    const auto shortcut = [this](const char* name) {
        return m_services.shortcuts ? m_services.shortcuts->displayText(name) : QString();
    };
    m_stop->setToolTip(withShortcut(QStringLiteral("Stop recording"), shortcut("toggleRecording")));
    m_pause->setShortcutText(shortcut("togglePause"));
}

void ControlBarView::updateLive() {
    // Read afresh from the presentation, so the same function serves both the constructor and
    // later changes.
    const bool live = m_services.presentation.isShown();
    m_elapsed->setLive(live);
    m_mic->setLive(live);
}

void ControlBarView::speak() {
    // Announcements come from comparing what was last spoken with the present state, so each call
    // must store that state even when nothing is said.
    const ControlBarSpoken now{m_services.model.warnings(), m_services.model.isPaused()};
    const QStringList said = announcements(m_spoken, now, m_services.model.phase());
    // Stored before announcing, so a call made during an announcement would compare with the new
    // state and not the old.
    m_spoken = now;
    for (const QString& text : said) m_services.announcer.announce(this, text);
}

void ControlBarView::fadeIn(QWidget* widget) {
    // Only opacity animates: a layout cannot blur or slide a control that it has placed.
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0);
    // The widget owns its effect and deletes any earlier one, so a new fade replaces one still
    // running.
    widget->setGraphicsEffect(effect);
    // The animation is a child of the effect, so it goes when the effect does and cannot outlive
    // what it animates.
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    // Reduced motion keeps the fade but gives it its own duration and a curve that eases at both
    // ends.
    const bool reduced = m_services.prefs.reduceMotion();
    fade->setDuration(reduced ? kReducedFadeMs : kFadeMs);
    fade->setEasingCurve(reduced ? QEasingCurve::InOutQuad : QEasingCurve::OutCubic);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    QPointer<QWidget> target(widget);
    connect(fade, &QAbstractAnimation::finished, widget, [target, effect] {
        if (target && target->graphicsEffect() == effect) target->setGraphicsEffect(nullptr);   // deletes the effect
    });
    fade->start();
}

QSize ControlBarView::naturalSize() const {
    // Pending layout changes are applied now, so the hint already counts controls that were shown
    // or hidden a moment ago.
    layout()->activate();
    return layout()->totalSizeHint();
}

void ControlBarView::setOnContentSizeChange(std::function<void(QSize)> handler) {
    m_onContentSizeChange = std::move(handler);
    // A default QSize is invalid and differs from any real size, so reportSize calls the new
    // handler at once unless the view is empty.
    m_reported = QSize();   // the new handler hears the current size
    reportSize();
}

void ControlBarView::scheduleReport() {
    if (m_reportQueued) return;
    m_reportQueued = true;
    // The view is the call's context object, so a queued report is dropped if the view is
    // destroyed first.
    QMetaObject::invokeMethod(this, [this] { reportSize(); }, Qt::QueuedConnection);
}

void ControlBarView::reportSize() {
    // Cleared before any work, so a layout change caused by this report can queue another one.
    m_reportQueued = false;
    const QSize size = naturalSize();
    // The resize comes before the early return because the view's actual size can be off even when
    // the natural size has already been reported.
    if (size != this->size()) resize(size);
    if (size == m_reported || size.isEmpty()) return;
    m_reported = size;
    // The signal goes out before the handler, so a window listening to it has placed the content
    // by the time the handler runs.
    emit glassChanged();
    if (m_onContentSizeChange) m_onContentSizeChange(size);
}

bool ControlBarView::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) scheduleReport();
    const bool handled = QWidget::event(event);
    // A chip can change its width while the bar stays the widest part. The view's size is then
    // unchanged but the glass is not, so layout requests are signalled as well as resizes.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) emit glassChanged();
    return handled;
}

QPainterPath ControlBarView::glassShape() const {
    QPainterPath shape;
    auto add = [&shape](const QRect& r) {
        QPainterPath capsule;
        // Half the height as radius gives fully round ends: 22 for a piece 44 high.
        capsule.addRoundedRect(QRectF(r), r.height() / 2.0, r.height() / 2.0);
        // Uniting merges pieces that overlap; merely adding them to one path would leave holes
        // there under the default odd-even fill.
        shape = shape.united(capsule);
    };
    add(m_bar->geometry());
    // A hidden chip keeps its last geometry, so it has to be left out explicitly.
    for (const WarningChip* chip : m_chips)
        if (!chip->isHidden()) add(chip->geometry());
    return shape;
}

void ControlBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto* panel = qobject_cast<const platform::FloatingPanel*>(window());
    // In a window that is not a FloatingPanel the opaque colour is used, as when nothing
    // composites.
    const bool composited = panel && panel->isComposited();
    painter.fillPath(glassShape(), composited ? kGlass : kSolidGlass);
    if (m_services.prefs.increaseContrast()) {
        QColor edge(Qt::white);
        edge.setAlphaF(0.5f);
        painter.setPen(QPen(edge, 1));
        painter.setBrush(Qt::NoBrush);
        // The half pixel shift centres the 1 pixel line on a row of pixels, where it would
        // otherwise straddle two and blur.
        painter.drawPath(glassShape().translated(0.5, 0.5));
    }
}

}  // namespace norvale
