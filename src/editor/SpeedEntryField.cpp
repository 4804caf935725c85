/*
 * Builds a small form around a line edit and turns its text into a speed. Return runs submit(),
 * which parses the text and either hands the rate to the commit callback or marks the entry
 * invalid and beeps. Each change of the text runs setInvalid(false), so a refusal stays visible
 * only until the next edit. setInvalid() updates the flag, the hint's colour and its accessible
 * name together, so the three stay in step.
 */
#include "editor/SpeedEntryField.h"

#include "platform/desktop/Beeper.h"
#include "session/SpeedRange.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>

#include <cmath>

namespace norvale {

namespace {

constexpr int kFieldWidth = 56;
constexpr int kSpacing = 6;
constexpr int kPadding = 12;

const QColor kInvalidColour{0xff, 0x3b, 0x30};

}  // namespace

// Formats with two decimals, then trims: 1.50 becomes "1.5", and 2.00 becomes "2." and then "2". A
// rate that is not finite is written as 1.
QString SpeedEntryField::rateText(double rate, const QLocale& locale) {
    QString text = locale.toString(std::isfinite(rate) ? rate : 1.0, 'f', 2);
    const QString point = locale.decimalPoint();
    // Zeros are chopped only when a decimal separator is present; otherwise the zeros of a whole
    // number such as 100 would go too.
    if (const qsizetype at = text.lastIndexOf(point); at >= 0) {
        while (text.endsWith(locale.zeroDigit())) text.chop(1);
        if (text.endsWith(point)) text.chop(point.size());
    }
    return text;
}

SpeedEntryField::SpeedEntryField(double rate, std::function<void(double)> onCommit, platform::Beeper& beeper,
                                 QWidget* parent)
    : QWidget(parent), m_onCommit(std::move(onCommit)), m_beeper(beeper) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);

    auto* row = new QHBoxLayout;
    row->setSpacing(kSpacing);
    m_edit = new QLineEdit(rateText(rate, QLocale()), this);
    m_edit->setPlaceholderText(QStringLiteral("Speed"));
    m_edit->setAccessibleName(QStringLiteral("Speed"));
    m_edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_edit->setFixedWidth(kFieldWidth);
    auto* times = new QLabel(QStringLiteral("×"), this);
    QPalette secondary = times->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    times->setPalette(secondary);
    row->addWidget(m_edit);
    row->addWidget(times);
    row->addStretch();
    column->addLayout(row);

    m_hint = new QLabel(QStringLiteral("1× to 5×"), this);
    QFont caption = m_hint->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_hint->setFont(caption);
    column->addWidget(m_hint);
    // Needs m_hint to exist already; gives the hint its resting colour and accessible name.
    setInvalid(false);

    connect(m_edit, &QLineEdit::textChanged, this, [this] { setInvalid(false); });
    connect(m_edit, &QLineEdit::returnPressed, this, &SpeedEntryField::submit);
}

void SpeedEntryField::submit() {
    const std::optional<double> rate = SpeedRange::parseRate(m_edit->text());
    if (!rate) {
        setInvalid(true);
        m_beeper.beep();
        return;
    }
    // An accepted rate leaves the text as typed; an empty callback is allowed and the rate is then
    // dropped.
    if (m_onCommit) m_onCommit(*rate);
}

// The focus call is queued so that it runs after the show event has been handled. With m_edit as
// its context object, Qt drops the call if the edit is destroyed first. Selecting all the text
// lets the first key typed replace the old speed.
void SpeedEntryField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus once the window holding the field is up.
    QMetaObject::invokeMethod(
        m_edit,
        [edit = m_edit] {
            edit->setFocus(Qt::PopupFocusReason);
            edit->selectAll();
        },
        Qt::QueuedConnection);
}

void SpeedEntryField::setInvalid(bool invalid) {
    m_invalid = invalid;
    QPalette palette = m_hint->palette();
    palette.setColor(QPalette::WindowText, invalid ? kInvalidColour : this->palette().color(QPalette::PlaceholderText));
    m_hint->setPalette(palette);
    m_hint->setAccessibleName(invalid ? QStringLiteral("Enter a speed from 1 to 5 times")
                                      : QStringLiteral("From 1 to 5 times"));
}

}  // namespace norvale
