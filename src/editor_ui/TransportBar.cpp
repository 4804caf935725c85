/*
 * Lays out the bar's three groups and keeps their labels in step with the editor model. Each
 * connected model signal leads to one refresh method, which reads the current state from the model
 * again rather than taking it from the signal. Changes of the export settings come through a
 * separate observer, which is registered in the constructor and removed in the destructor. The
 * constructor runs every refresh once at its end, when all the widgets exist, so the bar is filled
 * in before the first signal arrives.
 */
#include "editor_ui/TransportBar.h"

#include "editor/EditorModel.h"
#include "export/ExportModel.h"
#include "platform/core/SerialQueue.h"
#include "session/Formatters.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

namespace norvale {

namespace {

constexpr int kMargin = 16;
constexpr int kSpacing = 16;
constexpr int kTrailingSpacing = 12;
constexpr int kControlsSpacing = 10;
constexpr int kTimeSpacing = 6;
constexpr int kSummarySpacing = 6;
constexpr int kPlayButtonWidth = 18;
constexpr QChar kMiddleDot(0x00B7);
constexpr QChar kTimes(0x00D7);
constexpr QChar kMinus(0x2212);

// Turns a non-numeric, infinite, NaN or negative time into 0, so the size estimate and the spoken
// durations start from a finite length that is not negative.
double secondsOrZero(const platform::MediaTime& time) {
    const double s = time.isNumeric() ? time.seconds() : 0;
    return std::isfinite(s) && s > 0 ? s : 0;
}

// Takes the end of the last piece on the edited timeline as the whole length, which relies on the
// pieces being in playback order. Without pieces the length is zero.
platform::MediaTime editedLength(const EditDecisionList& edits) {
    const std::vector<PlaybackPiece> pieces = edits.playbackPieces();
    return pieces.empty() ? platform::MediaTime::zero() : pieces.back().edited.end();
}

QLabel* label(QWidget* parent, bool monospacedDigits = false) {
    auto* l = new QLabel(parent);
    if (monospacedDigits) {
        // Digits of equal width keep the text from jittering as the numbers change. The fixed font
        // takes over the label's own point size so that it matches its neighbours.
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(l->font().pointSizeF());
        l->setFont(font);
    }
    return l;
}

// Changes only the alpha (0 to 255) of the label's present text colour, so the dimmed text keeps
// the hue of the palette it had at this moment.
void setSecondary(QLabel* l, int alpha) {
    QPalette p = l->palette();
    QColor c = p.color(QPalette::WindowText);
    c.setAlpha(alpha);
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
}

}  // namespace

TransportBar::TransportBar(EditorModel& model, QWidget* speedControl, QWidget* parent) : QWidget(parent), m_model(model) {
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kMargin, 0, kMargin, 0);
    row->setSpacing(kSpacing);

    m_summary = new QWidget(this);
    auto* summary = new QHBoxLayout(m_summary);
    summary->setContentsMargins(0, 0, 0, 0);
    summary->setSpacing(kSummarySpacing);
    m_position = label(m_summary, true);
    m_separator = label(m_summary);
    m_separator->setText(QString(kMiddleDot));
    setSecondary(m_separator, 90);
    m_estimate = label(m_summary);
    setSecondary(m_estimate, 160);
    summary->addWidget(m_position);
    summary->addWidget(m_separator);
    summary->addWidget(m_estimate);
    summary->addStretch(1);
    m_summary->setAccessibleName(QStringLiteral("Length"));
    m_summary->setMinimumWidth(0);
    // Ignored makes the layout disregard the width the texts would like, leaving the stretch
    // factors to share out the space. With the usual policy a long summary would take more than
    // its half and push the play button off centre.
    m_summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* controls = new QWidget(this);
    auto* controlsRow = new QHBoxLayout(controls);
    controlsRow->setContentsMargins(0, 0, 0, 0);
    controlsRow->setSpacing(kControlsSpacing);
    m_play = new QToolButton(controls);
    m_play->setAutoRaise(true);
    m_play->setFocusPolicy(Qt::NoFocus);   // Space belongs to the window's keys, never to the last button clicked
    // The button is 8 pixels wider than its icon, 26 against 18, which leaves a margin around the
    // picture.
    m_play->setFixedWidth(kPlayButtonWidth + 8);
    m_play->setIconSize(QSize(kPlayButtonWidth, kPlayButtonWidth));
    m_timeRow = new QWidget(controls);
    auto* timeRow = new QHBoxLayout(m_timeRow);
    timeRow->setContentsMargins(0, 0, 0, 0);
    timeRow->setSpacing(kTimeSpacing);
    m_time = label(m_timeRow, true);
    // A minimum width keeps the speed label beside it from moving while the time is short.
    m_time->setMinimumWidth(kTimeMinimumWidth);
    m_time->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_speed = label(m_timeRow);
    QFont caption = m_speed->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    caption.setWeight(QFont::DemiBold);
    m_speed->setFont(caption);
    setSecondary(m_speed, 160);
    timeRow->addWidget(m_time);
    timeRow->addWidget(m_speed);
    m_timeRow->setAccessibleName(QStringLiteral("Playhead"));
    controlsRow->addWidget(m_play);
    controlsRow->addWidget(m_timeRow);
    connect(m_play, &QToolButton::clicked, this, [this] {
        NORVALE_ASSERT_MAIN_THREAD();
        m_model.togglePlayback();
    });

    m_trailing = new QWidget(this);
    auto* trailing = new QHBoxLayout(m_trailing);
    trailing->setContentsMargins(0, 0, 0, 0);
    trailing->setSpacing(kTrailingSpacing);
    trailing->addStretch(1);
    m_saveError = new QLabel(m_trailing);
    m_saveError->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    m_saveError->setAccessibleName(QStringLiteral("Edits not saved"));
    trailing->addWidget(m_saveError);
    m_editsNotice = new QLabel(m_trailing);
    m_editsNotice->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    m_editsNotice->setAccessibleName(QStringLiteral("Earlier edits not read"));
    trailing->addWidget(m_editsNotice);
    // A control passed in is moved under the trailing group, whose destruction then deletes it.
    // Without one, an empty widget takes its place, so m_speedControl is not null after
    // construction.
    m_speedControl = speedControl ? speedControl : new QWidget(m_trailing);
    m_speedControl->setParent(m_trailing);
    trailing->addWidget(m_speedControl);
    // Must match the policy of the summary group, or the two sides would no longer get equal
    // widths.
    m_trailing->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    // Equal stretch for both outer groups keeps the controls in the middle of the bar.
    row->addWidget(m_summary, 1);
    row->addWidget(controls, 0);
    row->addWidget(m_trailing, 1);

    connect(&m_model, &EditorModel::editsChanged, this, &TransportBar::refreshSummary);
    connect(&m_model, &EditorModel::playheadChanged, this, &TransportBar::refreshPlayhead);
    connect(&m_model, &EditorModel::shuttleChanged, this, &TransportBar::refreshShuttle);
    connect(&m_model, &EditorModel::saveErrorChanged, this, &TransportBar::refreshSaveError);
    connect(&m_model, &EditorModel::editsNoticeChanged, this, &TransportBar::refreshEditsNotice);
    // The observer is a plain callback and not a Qt connection, so Qt does not drop it along with
    // the bar. The QPointer turns a call that comes too late into a no-op.
    QPointer<TransportBar> self(this);
    m_settingsObserver = m_model.settings().addObserver([self](AppSettings::Key key) {
        if (!self) return;
        // These three settings are the ones estimatedBytes reads. A change of any other key leaves
        // the summary as it is.
        if (key == AppSettings::Key::exportFrameRate || key == AppSettings::Key::exportQuality ||
            key == AppSettings::Key::exportCodec)
            self->refreshSummary();
    });
    refreshSummary();
    refreshPlayhead();
    refreshShuttle();
    refreshSaveError();
    refreshEditsNotice();
}

// Reaches the settings through the model, so the model must still be alive when the bar is
// destroyed.
TransportBar::~TransportBar() { m_model.settings().removeObserver(m_settingsObserver); }

// Leaves the calculation to ExportModel, so that the figure in the bar cannot drift away from the
// one computed there.
int64_t TransportBar::estimatedBytes(double editedSeconds, const AppSettings& settings) {
    return ExportModel::estimatedBytes(editedSeconds, static_cast<int>(settings.exportFrameRate()), settings.exportQuality(),
                                       settings.exportCodec());
}

// Gives an empty text at rest and at normal speed. Otherwise the magnitude is cut to a whole
// number: 2.75 gives "2×" and -2 gives "−2×". Playing backwards at -1 still shows "−1×", because
// only +1 counts as normal. Non-finite rates are turned away first, since converting them to an
// integer is undefined.
QString TransportBar::speedText(float rate) {
    if (rate == 0 || rate == 1 || !std::isfinite(rate)) return {};
    const long long whole = static_cast<long long>(std::trunc(std::abs(rate)));
    return (rate < 0 ? QString(kMinus) : QString()) + QString::number(whole) + kTimes;
}

// Has to leave out the same rates as speedText, because refreshShuttle sets both texts and decides
// from the visible one whether the label is shown.
QString TransportBar::speedAccessibleText(float rate) {
    if (rate == 0 || rate == 1 || !std::isfinite(rate)) return {};
    const long long whole = static_cast<long long>(std::trunc(std::abs(rate)));
    return (rate < 0 ? QStringLiteral("Playing backwards at %1 times speed") : QStringLiteral("Playing at %1 times speed"))
        .arg(whole);
}

QString TransportBar::summaryText() const {
    return m_position->text() + QLatin1Char(' ') + m_separator->text() + QLatin1Char(' ') + m_estimate->text();
}

QString TransportBar::timeText() const { return m_time->text(); }
// isHidden reports the label's own flag, so the answer is right even before the window is on
// screen, when isVisible would be false.
QString TransportBar::shownSpeedText() const { return m_speed->isHidden() ? QString() : m_speed->text(); }

void TransportBar::refreshSummary() {
    NORVALE_ASSERT_MAIN_THREAD();
    ++m_summaryRefreshes;
    const EditDecisionList& edits = m_model.edits();
    const platform::MediaTime edited = editedLength(edits);
    const double editedSeconds = secondsOrZero(edited);
    // The estimate is based on the edited length and not the recorded one, so cutting material
    // lowers it.
    const QString bytes = formatByteCount(estimatedBytes(editedSeconds, m_model.settings()));
    m_position->setText(formatPosition(edited, edits.duration));
    m_estimate->setText(QStringLiteral("About ") + bytes);
    m_summary->setAccessibleDescription(formatDurationUnits(editedSeconds) + QStringLiteral(" of ") +
                                        formatDurationUnits(secondsOrZero(edits.duration)) +
                                        QStringLiteral(". Export about ") + bytes + QLatin1Char('.'));
}

void TransportBar::refreshPlayhead() {
    NORVALE_ASSERT_MAIN_THREAD();
    m_time->setText(formatTenths(m_model.playhead()));
    m_timeRow->setAccessibleDescription(formatDurationUnits(secondsOrZero(m_model.playhead())));
}

void TransportBar::refreshShuttle() {
    NORVALE_ASSERT_MAIN_THREAD();
    const float rate = m_model.shuttle().rate;
    // Any rate other than 0 counts as running, backwards included: at -2 the button offers Pause
    // and the label reads "−2×".
    const bool stopped = rate == 0;
    m_play->setIcon(style()->standardIcon(stopped ? QStyle::SP_MediaPlay : QStyle::SP_MediaPause));
    m_play->setToolTip(stopped ? QStringLiteral("Play (Space)") : QStringLiteral("Pause (Space)"));
    m_play->setAccessibleName(stopped ? QStringLiteral("Play") : QStringLiteral("Pause"));
    m_speed->setText(speedText(rate));
    m_speed->setAccessibleName(speedAccessibleText(rate));
    // A hidden label takes no room in the layout, so at rest and at normal speed the time stands
    // alone.
    m_speed->setHidden(m_speed->text().isEmpty());
}

void TransportBar::refreshSaveError() {
    NORVALE_ASSERT_MAIN_THREAD();
    const std::optional<QString>& error = m_model.saveError();
    // Whether there is an error depends on the optional alone, so an error with an empty text
    // still shows the icon.
    m_saveError->setHidden(!error);
    m_saveError->setToolTip(error ? QStringLiteral("Your edits couldn’t be saved: ") + *error : QString());
    // The description holds the bare error, since the accessible name already says that the edits
    // were not saved.
    m_saveError->setAccessibleDescription(error.value_or(QString()));
}

void TransportBar::refreshEditsNotice() {
    NORVALE_ASSERT_MAIN_THREAD();
    const std::optional<QString>& notice = m_model.editsNotice();
    // Shown as long as the model holds a notice. Unlike the save error, its text goes into the
    // tooltip without a lead-in.
    m_editsNotice->setHidden(!notice);
    m_editsNotice->setToolTip(notice.value_or(QString()));
    m_editsNotice->setAccessibleDescription(notice.value_or(QString()));
}

}  // namespace norvale
