#pragma once
// The framing bar's content: a zoom slider between two magnifier icons, a reset button and
// Done, on a rounded capsule. Reads and reports through a BubbleFramingBarModel. There is no
// video-effects button: the desktop has no effects panel to open. GUI thread only.

#include <QWidget>

class QSlider;
class QToolButton;
class QPushButton;

namespace norvale {

class BubbleFramingBarModel;

class BubbleFramingBar final : public QWidget {
    Q_OBJECT
public:
    // The slider's steps per unit of zoom.
    static constexpr int kSliderSteps = 100;

    // `model` outlives the bar.
    explicit BubbleFramingBar(BubbleFramingBarModel& model, bool increasesContrast, QWidget* parent = nullptr);

    QSlider* slider() const { return m_slider; }
    QToolButton* resetButton() const { return m_reset; }
    QPushButton* doneButton() const { return m_done; }
    void setIncreasesContrast(bool on);
    // The zoom as the slider's accessible value says it: one fraction digit and "×".
    static QString zoomText(double zoom);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncFromModel();

    BubbleFramingBarModel& m_model;   // not owned
    QSlider* m_slider;
    QToolButton* m_reset;
    QPushButton* m_done;
    bool m_increasesContrast;
    bool m_syncing = false;
};

}  // namespace norvale
