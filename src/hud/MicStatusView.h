#pragma once
// The control bar's microphone slot: "Microphone off" without a microphone, else the meter and
// the noise chip. While live (the bar is on screen) it reads the levels source on the frame
// ticker, at most 60 times a second; otherwise the ticker is stopped and the meter shows
// silence. The chip says "Too loud" while the voice clips, else the noise state. GUI thread.

#include "audio/LevelsSource.h"
#include "hud/NoiseChipState.h"
#include "platform/desktop/FrameTicker.h"
#include "session/NoiseIndicator.h"

#include <QWidget>

#include <memory>

class QLabel;

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}
class MicMeterView;
class NoiseChip;

class MicStatusView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMaxRedrawHz = 60;

    // `prefs` (not owned; may be null); `ticker` paces the meter's reads.
    MicStatusView(const platform::AccessibilityPrefs* prefs, std::unique_ptr<platform::FrameTicker> ticker, QWidget* parent = nullptr);
    ~MicStatusView() override;

    void setLevels(std::shared_ptr<LevelsSource> levels);
    void setNoise(const NoiseIndicator& noise);
    void setLive(bool live);

    bool isClipping() const { return m_isClipping; }
    MicMeterView* meter() const { return m_meter; }
    NoiseChip* chip() const { return m_chip; }
    QLabel* offLabel() const { return m_off; }
    // The crossed-out microphone before "Microphone off".
    QLabel* offSymbol() const { return m_offSymbol; }
    // The meter's reads so far (one per frame while live).
    int reads() const { return m_reads; }

private:
    void refresh();
    void frame(const platform::FrameTime& frame);
    void updateTicker();
    void setClipping(bool clipping);

    const std::unique_ptr<platform::FrameTicker> m_ticker;
    std::shared_ptr<LevelsSource> m_levels;
    NoiseIndicator m_noise = NoiseIndicator::clean();
    bool m_live = false;
    bool m_isClipping = false;
    int m_reads = 0;
    int64_t m_lastReadNs = 0;
    QLabel* m_offSymbol = nullptr;
    QLabel* m_off = nullptr;
    MicMeterView* m_meter = nullptr;
    NoiseChip* m_chip = nullptr;
};

}  // namespace norvale
