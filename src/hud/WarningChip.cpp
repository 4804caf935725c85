/*
 * Shows one warning as a coloured symbol followed by its message. The warning's code picks the
 * symbol and colour, and setWarning stores the warning and asks for a new layout and repaint. The
 * size hint and the painting use the same padding, icon size and spacing, so these must change
 * together for the text to fit.
 */
#include "hud/WarningChip.h"

#include "hud/HudSymbols.h"

#include <QPainter>

namespace norvale {

namespace {

constexpr int kIconSize = 16;
constexpr int kSpacing = 6;
constexpr int kPointSize = 12;   // the callout size
const QColor kOrange(255, 149, 0);
const QColor kRed(255, 59, 48);

HudSymbol symbol(RecorderWarning::Code code) {
    using C = RecorderWarning::Code;
    // With no default case, a compiler can point out a code that has no symbol; the return below
    // covers values outside the enumeration.
    switch (code) {
    case C::bluetoothMicrophone: return HudSymbol::headphones;
    case C::microphoneSwitched: return HudSymbol::mic;
    case C::microphoneDisconnected: return HudSymbol::micSlash;
    case C::cameraDisconnected:
    case C::cameraNotRecording: return HudSymbol::videoSlash;
    case C::audioNotRecording: return HudSymbol::waveformWarning;
    case C::lowDiskSpace: return HudSymbol::driveWarning;
    case C::leftSpace: return HudSymbol::rectanglesSlash;
    case C::streamInterrupted: return HudSymbol::triangleWarning;
    case C::voiceIsolationUnavailable: return HudSymbol::waveformSlash;
    }
    return HudSymbol::triangleWarning;
}

}  // namespace

QColor WarningChip::color(const RecorderWarning& warning) {
    using C = RecorderWarning::Code;
    switch (warning.code) {
    case C::bluetoothMicrophone:
    case C::microphoneSwitched:
    case C::leftSpace:
    case C::voiceIsolationUnavailable: return kOrange;
    // A code not listed above is red, including one added later.
    default: return kRed;
    }
}

WarningChip::WarningChip(QWidget* parent) : QWidget(parent) {
    QFont f = font();
    f.setPointSize(kPointSize);
    setFont(f);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Sends the initial warning through the setter too, so the accessible name is set from the
    // start.
    setWarning(m_warning);
}

void WarningChip::setWarning(const RecorderWarning& warning) {
    m_warning = warning;
    // Icon and text are one element for assistive technologies.
    setAccessibleName(warning.message());
    // The width follows the message, so the parent layout must ask for the size hint again.
    updateGeometry();
    update();
}

QSize WarningChip::sizeHint() const {
    // A message 200 wide gives 24 + 16 + 6 + 200 = 246.
    return {2 * kPadding + kIconSize + kSpacing + fontMetrics().horizontalAdvance(m_warning.message()), kHeight};
}

void WarningChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    hudSymbol(symbol(m_warning.code), color(m_warning)).paint(&painter, QRect(kPadding, (height() - kIconSize) / 2, kIconSize, kIconSize));
    painter.setPen(palette().color(QPalette::WindowText));
    // The text starts at 12 + 16 + 6 = 34 and may run to the right edge, over the padding there.
    const int x = kPadding + kIconSize + kSpacing;
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_warning.message());
}

}  // namespace norvale
