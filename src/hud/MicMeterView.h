#pragma once
// The microphone meter: a track with the unprocessed level faintly behind the processed level
// in green, yellow and red zones, a held-peak mark, and a red dot once the voice clips. Its
// accessible value is a word ("Silent", "Normal", "Loud", "Very loud", "Clipping") that is
// updated only when the word changes, so a screen reader is not flooded at the redraw rate.
// GUI thread only.

#include "audio/AudioLevels.h"

#include <QWidget>

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}

class MicMeterView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 80;
    static constexpr int kHeight = 12;
    static constexpr int kTrackHeight = 6;
    static constexpr int kTrackEndGap = 10;   // the track stops short of the width for the dot
    static constexpr int kMarkerWidth = 2;

    // `prefs` (not owned; may be null) gives the contrast setting.
    explicit MicMeterView(const platform::AccessibilityPrefs* prefs, QWidget* parent = nullptr);

    void setLevels(const AudioLevels& levels);
    const AudioLevels& levels() const { return m_levels; }
    // The track in the widget's coordinates.
    QRectF trackRect() const;
    // How often the accessible value changed.
    int accessibleValueChanges() const { return m_valueChanges; }

    static QString valueWord(const AudioLevels& levels);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const platform::AccessibilityPrefs* m_prefs;
    AudioLevels m_levels;
    QString m_word;
    int m_valueChanges = 0;
};

}  // namespace norvale
