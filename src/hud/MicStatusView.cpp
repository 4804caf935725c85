/*
 * Switches between the "Microphone off" label and the meter with its chip, and feeds both from the
 * levels source. The setters store their value and call refresh(), which sets visibility and chip
 * and lets updateTicker() start or stop the frame ticker. While a source is set and the view is
 * live, each accepted frame takes one reading and passes it to the meter and to setClipping().
 */
#include "hud/MicStatusView.h"

#include "hud/MicMeterView.h"
#include "hud/NoiseChip.h"
#include "platform/desktop/Symbols.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

namespace norvale {

namespace {

// Every level at the floor, not clipping: what a hidden bar shows.
AudioLevels silentLevels() { return AudioLevels{}; }

// A frame is skipped when it comes sooner than this after the last read (a faster screen).
constexpr int64_t kMinReadIntervalNs = static_cast<int64_t>(1e9 / MicStatusView::kMaxRedrawHz) - 1'000'000;

}  // namespace

MicStatusView::MicStatusView(const platform::AccessibilityPrefs* prefs, std::unique_ptr<platform::FrameTicker> ticker, QWidget* parent)
    : QWidget(parent), m_ticker(std::move(ticker)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_off = new QLabel(QStringLiteral("Microphone off"), this);
    m_off->setForegroundRole(QPalette::PlaceholderText);
    m_offSymbol = new QLabel(this);
    m_offSymbol->setObjectName(QStringLiteral("offSymbol"));
    // The symbol is as tall as the label's text, which is why the label is created first although
    // it comes second in the row.
    const int side = m_off->fontMetrics().height();
    m_offSymbol->setFixedSize(side, side);
    m_offSymbol->setPixmap(platform::symbolIcon(platform::Symbol::micSlash, m_off->palette().color(QPalette::PlaceholderText))
                               .pixmap(side, side));
    m_meter = new MicMeterView(prefs, this);
    m_chip = new NoiseChip(prefs, this);
    layout->addWidget(m_offSymbol, 0, Qt::AlignVCenter);
    layout->addSpacing(-4);   // the symbol sits close to its text
    layout->addWidget(m_off, 0, Qt::AlignVCenter);
    layout->addWidget(m_meter, 0, Qt::AlignVCenter);
    layout->addWidget(m_chip, 0, Qt::AlignVCenter);
    refresh();
}

// The ticker's callback holds a bare `this`, so it is stopped before the members go.
MicStatusView::~MicStatusView() { m_ticker->stop(); }

void MicStatusView::setLevels(std::shared_ptr<LevelsSource> levels) {
    m_levels = std::move(levels);
    refresh();
}

void MicStatusView::setNoise(const NoiseIndicator& noise) {
    m_noise = noise;
    refresh();
}

void MicStatusView::setLive(bool live) {
    if (live == m_live) return;
    m_live = live;
    // No more frames will arrive to bring the meter down, so it is set to silence here.
    if (!m_live) m_meter->setLevels(silentLevels());
    refresh();
}

void MicStatusView::refresh() {
    const bool on = m_levels != nullptr;
    m_off->setVisible(!on);
    m_offSymbol->setVisible(!on);
    m_meter->setVisible(on);
    m_chip->setVisible(on);
    // Clipping takes precedence over noise; m_noise is kept and shows again once clipping ends.
    m_chip->setState(m_isClipping ? NoiseChipState::clipping() : NoiseChipState::from(m_noise));
    updateTicker();
}

void MicStatusView::updateTicker() {
    const bool wanted = m_levels && m_live;
    // Comparing with the ticker's own state makes repeated calls harmless: a running ticker is not
    // started twice.
    if (wanted == m_ticker->isRunning()) return;
    if (wanted) {
        // Spacing after a restart is not measured from the last read of the earlier run.
        m_lastReadNs = 0;
        m_ticker->start([this](const platform::FrameTime& f) { frame(f); });
    } else {
        m_ticker->stop();
    }
}

void MicStatusView::frame(const platform::FrameTime& frame) {
    if (!m_levels || !m_live) return;
    // The limit is 1/60 s less 1 ms, 15,666,666 ns, so a 60 Hz frame that comes slightly early
    // still counts. At 120 Hz frames are about 8.3 ms apart and every second one is read. The very
    // first frame passes whatever its timestamp.
    if (m_reads > 0 && frame.timestampNs - m_lastReadNs < kMinReadIntervalNs) return;
    m_lastReadNs = frame.timestampNs;
    ++m_reads;
    // One reading serves meter and chip, so the two cannot disagree within a frame.
    const AudioLevels levels = m_levels->currentLevels();
    m_meter->setLevels(levels);
    setClipping(levels.isClipping);
}

void MicStatusView::setClipping(bool clipping) {
    // Called for every reading, so the chip is touched only when clipping starts or ends.
    if (clipping == m_isClipping) return;
    m_isClipping = clipping;
    m_chip->setState(m_isClipping ? NoiseChipState::clipping() : NoiseChipState::from(m_noise));
}

}  // namespace norvale
