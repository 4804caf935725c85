#pragma once
// Puts the control bar on screen and keeps it in a sensible place: on the picker's display
// while picking (centred, 24 points above the bottom of the usable area, above the picker's
// overlays), beside the recorded area or at the bottom of the recorded or another display
// during a take, clear of the camera bubble, gliding to new places. A drag moves it; after the
// button has been up for 0.1 s it settles (clamped) and keeps that home for the rest of the
// take. The panel grows at once with its content and shrinks only after 0.55 s of quiet. While
// picking it tells the picker model where its content is. It follows screens coming, going and
// changing.
//
// The take coordinator reaches it as a ControlBarPresenting. GUI thread only; delays on the
// given scheduler. Coordinates are screen points with y up.

#include "hud/ControlBarGlide.h"
#include "hud/ControlBarPlacement.h"
#include "hud/ControlBarPresenting.h"
#include "platform/core/Geometry.h"
#include "platform/core/Scheduler.h"
#include "session/DisplayInfo.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvale {

namespace platform {
class AccessibilityPrefs;
class Announcer;
class FrameTicker;
class GlobalShortcuts;
class X11ShareableContent;
}  // namespace platform
class AppSettings;
class ControlBarModel;
class ControlBarPresentation;
class ControlBarView;
class ControlBarWindow;
class PickerModel;
class SpaceRejoiner;

// A screen as the bar sees it: its capture display, its whole and its usable frame.
struct ControlBarScreen {
    std::optional<uint32_t> displayID;   // none when no capture display matches it
    QString name;
    platform::Rect frame;
    platform::Rect visibleFrame;
    friend bool operator==(const ControlBarScreen&, const ControlBarScreen&) = default;
};

class ControlBarController final : public QObject, public ControlBarPresenting {
    Q_OBJECT
public:
    static constexpr double kMargin = 16;             // room around the content inside the panel
    static constexpr double kBottomInset = 24;        // the home's height above the usable bottom
    static constexpr double kSettleSeconds = 0.55;    // quiet before the panel shrinks
    static constexpr double kPressPollSeconds = 0.03;
    static constexpr double kReleaseSeconds = 0.1;
    static constexpr double kDisplayChangeGraceSeconds = 1;
    static inline constexpr platform::Size kInitialContentSize{640, 44};

    struct Dependencies {
        ControlBarModel& model;
        PickerModel& picker;
        AppSettings& settings;
        platform::Scheduler& scheduler;                 // delays; its clock is the host clock
        platform::AccessibilityPrefs& prefs;
        platform::Announcer& announcer;
        platform::GlobalShortcuts* shortcuts = nullptr;   // help texts show no shortcut when null
        SpaceRejoiner* rejoiner = nullptr;               // panels brought to the current desktop when set
        // Frame tickers for the glide and the meter; empty: the screen's refresh.
        std::function<std::unique_ptr<platform::FrameTicker>()> makeTicker = {};
        // The capture displays (for the screens' display numbers); empty: read from the X server.
        std::function<std::vector<DisplayInfo>()> displays = {};
        // Seams for tests; empty: the panel, Qt's screens and Qt's mouse buttons.
        std::unique_ptr<ControlBarWindow> window = {};
        std::function<std::vector<ControlBarScreen>()> screens = {};
        std::function<bool()> isMouseDown = {};
    };

    explicit ControlBarController(Dependencies deps);
    ~ControlBarController() override;

    // ControlBarPresenting
    void show(std::optional<uint32_t> displayID) override;
    void hide() override;
    void placeForRecording(const CaptureSelection& selection) override;
    void update(const platform::Rect& area) override;
    void setBubbleFrame(const std::optional<platform::Rect>& frame) override;

    // The screens changed (Qt tells the controller itself when it reads Qt's screens).
    void screensChanged();
    // The bar's content has a new natural size (the view tells it).
    void contentSizeChanged(platform::Size size);

    // The screens, the one the user works on first.
    std::vector<ControlBarScreen> screens() const;

    ControlBarWindow& window() { return *m_window; }
    ControlBarPresentation& presentation() { return *m_presentation; }
    // The bar's content; null when the window does not keep it (a fake window).
    ControlBarView* view() const;
    ControlBarGlide& glide() { return m_glide; }
    std::optional<uint32_t> displayID() const { return m_displayID; }
    platform::Point pickingAnchor() const { return m_pickingAnchor; }
    platform::Point shownAnchor() const { return m_shownAnchor; }
    const std::optional<ControlBarPlacement::Take>& take() const { return m_take; }
    platform::Size contentSize() const { return m_contentSize; }
    platform::Size panelContentSize() const { return m_panelContentSize; }
    bool isTrackingPress() const { return m_releaseTask.isValid(); }
    // The panel frame for an anchor and the content size it is built for.
    static platform::Rect panelFrame(platform::Point anchor, platform::Size contentSize);

private:
    void showOn(const ControlBarScreen& screen);
    std::optional<ControlBarScreen> screenWithID(uint32_t displayID) const;
    std::optional<ControlBarScreen> barScreen() const;
    void applyPlacement(bool animated);
    void applyFrame();
    void reportFrame(platform::Point anchor);
    void applyContentSize(platform::Size size);
    void beginPress();
    void watchRelease(bool sawRelease);
    void finishPress();
    void windowMoved();
    void startObserving();
    void applyLevel();
    bool isMouseDown() const;
    bool reduceMotion() const;
    std::optional<ControlBarScreen> screenContaining(const platform::Rect& frame) const;

    ControlBarModel& m_model;
    PickerModel& m_picker;
    AppSettings& m_settings;
    platform::Scheduler& m_scheduler;
    platform::AccessibilityPrefs& m_prefs;
    const std::function<std::vector<DisplayInfo>()> m_displays;
    const std::function<std::vector<ControlBarScreen>()> m_screens;
    const std::function<bool()> m_isMouseDown;
    SpaceRejoiner* const m_rejoiner;
    std::unique_ptr<ControlBarPresentation> m_presentation;
    std::unique_ptr<ControlBarWindow> m_window;
    QPointer<ControlBarView> m_view;   // null when the window does not keep it
    ControlBarGlide m_glide;
    mutable std::unique_ptr<platform::X11ShareableContent> m_content;   // the X server's displays, made on first use

    std::optional<uint32_t> m_displayID;
    platform::Point m_pickingAnchor;
    std::optional<ControlBarPlacement::Take> m_take;
    std::optional<platform::Rect> m_bubbleFrame;
    platform::Point m_shownAnchor;
    platform::Size m_contentSize = kInitialContentSize;
    platform::Size m_panelContentSize = kInitialContentSize;
    std::optional<platform::Rect> m_lastAppliedFrame;
    std::optional<int64_t> m_displaysChangedAtNs;
    platform::TimerHandle m_settleTask;
    platform::TimerHandle m_releaseTask;
    bool m_observing = false;
    std::vector<QMetaObject::Connection> m_screenConnections;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);   // delayed work holds it weakly
};

}  // namespace norvale
