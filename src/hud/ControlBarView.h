#pragma once
// The control bar's content: a 44-point capsule whose controls follow the model's phase, and up
// to three warning chips stacked above it. It realises a ControlBarFace by showing and hiding
// the slots of one row, fades in what appears, draws the capsule and the chips' glass (opaque
// without a compositing manager, where the panel is cut to their shape), says warnings and
// pause changes to assistive technologies, and reports its natural size (without the panel's
// margin) whenever it changes. GUI thread only.

#include "hud/ControlBarFace.h"
#include "platform/core/Scheduler.h"
#include "platform/desktop/FrameTicker.h"

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QLabel;

namespace norvale {

namespace platform {
class AccessibilityPrefs;
class Announcer;
class GlobalShortcuts;
}  // namespace platform
class AppSettings;
class BarIconButton;
class CameraToggle;
class CaptureModeControl;
class ControlBarModel;
class ControlBarOptionsButton;
class ControlBarPresentation;
class DiscardControl;
class ElapsedTimeView;
class MicStatusView;
class PauseButton;
class PickerModel;
class RecordButton;
class WarningChip;

class ControlBarView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 44;
    static constexpr int kSpacing = 8;
    static constexpr int kBarPadding = 8;
    static constexpr int kChipSpacing = 8;
    static constexpr int kFadeMs = 450;            // the length of the spring it stands for
    static constexpr int kReducedFadeMs = 200;

    struct Services {
        ControlBarModel& model;
        PickerModel& picker;
        AppSettings& settings;
        ControlBarPresentation& presentation;
        platform::Scheduler& scheduler;
        const platform::AccessibilityPrefs& prefs;
        platform::Announcer& announcer;
        platform::GlobalShortcuts* shortcuts = nullptr;   // help texts without shortcuts when null
        std::function<std::unique_ptr<platform::FrameTicker>()> makeTicker;   // for the meter
    };

    explicit ControlBarView(Services services, QWidget* parent = nullptr);
    ~ControlBarView() override;

    // Told the natural size now and whenever it takes a new value.
    void setOnContentSizeChange(std::function<void(QSize)> handler);
    // The capsule and the chips, in the view's coordinates.
    QPainterPath glassShape() const;

    const ControlBarFace& face() const { return m_face; }
    QSize naturalSize() const;
    // Reports the natural size now when it changed.
    void reportSize();

    // The controls, for the controller's tests.
    BarIconButton* closeButton() const { return m_close; }
    CaptureModeControl* modeControl() const { return m_mode; }
    RecordButton* stopButton() const { return m_stop; }
    PauseButton* pauseButton() const { return m_pause; }
    ElapsedTimeView* elapsedView() const { return m_elapsed; }
    MicStatusView* micStatus() const { return m_mic; }
    CameraToggle* cameraToggle() const { return m_camera; }
    DiscardControl* discardControl() const { return m_discard; }
    ControlBarOptionsButton* optionsButton() const { return m_options; }
    RecordButton* recordButton() const { return m_record; }
    QLabel* countdownLabel() const { return m_countdown; }
    QLabel* savingLabel() const { return m_saving; }
    QWidget* bar() const { return m_bar; }
    // The chip widgets; only the first face().warnings.size() are shown.
    const std::array<WarningChip*, ControlBarFace::kMaxWarnings>& chips() const { return m_chips; }

signals:
    // The glass shape changed (new size or face).
    void glassChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QWidget* slotWidget(ControlBarSlot slot) const;
    void applyFace();
    void updateHelpTexts();
    void updateLive();
    void speak();
    void fadeIn(QWidget* widget);
    void scheduleReport();

    Services m_services;
    std::function<void(QSize)> m_onContentSizeChange;
    ControlBarFace m_face;
    ControlBarSpoken m_spoken;
    ControlBarPhase m_phase;
    QSize m_reported;
    bool m_reportQueued = false;

    QWidget* m_bar;
    BarIconButton* m_close;
    CaptureModeControl* m_mode;
    RecordButton* m_stop;
    PauseButton* m_pause;
    ElapsedTimeView* m_elapsed;
    MicStatusView* m_mic;
    CameraToggle* m_camera;
    DiscardControl* m_discard;
    ControlBarOptionsButton* m_options;
    RecordButton* m_record;
    QLabel* m_countdown;
    QWidget* m_spinner;
    QLabel* m_saving;
    std::array<WarningChip*, ControlBarFace::kMaxWarnings> m_chips{};
};

}  // namespace norvale
