#pragma once
// The chip beside the meter that says what the noise analysis makes of the sound: an icon (a
// green dot when the voice is clear) and a short text in a tinted capsule. Its accessible name
// and tooltip are the state's message. GUI thread only.

#include "hud/NoiseChipState.h"

#include <QWidget>

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}

class NoiseChip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 24;

    explicit NoiseChip(const platform::AccessibilityPrefs* prefs, QWidget* parent = nullptr);

    void setState(const NoiseChipState& state);
    const NoiseChipState& state() const { return m_state; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int padding() const;

    const platform::AccessibilityPrefs* m_prefs;
    NoiseChipState m_state;
};

}  // namespace norvale
