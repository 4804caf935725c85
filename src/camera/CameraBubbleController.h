#pragma once
// Owns the floating camera bubble: its panel and view, its place inside the recorded area, its
// look and visibility, the style kept in the settings, framing mode with its bar, window
// following, and the throttled reports of its state that the take writes into the recording.
// The take coordinator reaches it as a BubblePresenting; the view as its delegate. GUI thread
// only; delays run on the given scheduler's clock, animations on frame tickers.
//
// Coordinates: screen points with y up (the model's), normalised centres with y down.

#include "camera/BubbleAnimation.h"
#include "camera/BubbleChangeThrottle.h"
#include "camera/BubbleWindowTracker.h"
#include "camera/CameraBubbleView.h"
#include "camera/CameraBubbleViewDelegate.h"
#include "platform/media/PixelBuffer.h"
#include "recording/BubblePresenting.h"
#include "session/AppSettings.h"
#include "session/BubbleLayout.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <variant>

namespace norvale {

class BubbleFramingBarModel;
class BubbleFramingBarPanel;
class BubbleGestureForwarder;
class CameraBubblePanel;
class CameraCapture;
namespace platform {
class AccessibilityPrefs;
class Scheduler;
class X11ClickWatch;
}  // namespace platform

class CameraBubbleController final : public QObject, public BubblePresenting, public CameraBubbleViewDelegate {
    Q_OBJECT
public:
    static constexpr int kPickingLevel = 1001;
    static constexpr double kSnapReach = 8;
    static constexpr double kMoveSeconds = 0.3;
    static constexpr double kFadeSeconds = 0.15;
    static constexpr double kFramingAnimationSeconds = 0.3;

    struct Gesture {
        struct Move {
            platform::Point startPointer;
            platform::Point startCenter;
            std::optional<BubbleGeometry::Anchor> snappedTo;
        };
        struct Resize {
            BubbleGeometry::Anchor corner = BubbleGeometry::Anchor::topLeft;
            platform::Point startPointer;
            platform::Rect startFrame;
        };
        struct Framing {};
        std::variant<Move, Resize, Framing> value;
        bool isMove() const { return std::holds_alternative<Move>(value); }
        bool isResize() const { return std::holds_alternative<Resize>(value); }
        bool isFraming() const { return std::holds_alternative<Framing>(value); }
    };

    struct Dependencies {
        CameraCapture& camera;
        AppSettings& settings;
        platform::Scheduler& scheduler;              // the throttle's clock and delay
        platform::AccessibilityPrefs& prefs;
        FrameTickerFactory makeTicker;
        BubbleWindowTracker::Reader windowReader = BubbleWindowTracker::x11Reader();
        bool watchesOtherClients = true;             // X11 clicks elsewhere end framing
    };

    explicit CameraBubbleController(Dependencies deps);
    ~CameraBubbleController() override;

    // BubblePresenting
    std::optional<platform::Rect> contentRect() const override { return m_contentRect; }
    void setContentRect(const std::optional<platform::Rect>& rect) override;
    BubbleStyle style() const override;
    void setStyle(const BubbleStyle& style) override { apply(style); }
    void show(bool picking) override;
    void hide() override;
    void follow(std::optional<uint32_t> windowID) override;
    void setCameraVisible(bool visible, bool animated) override;
    void resetFraming() override;

    // CameraBubbleViewDelegate
    void beginGesture(std::optional<BubbleGeometry::Anchor> anchor, platform::Point point) override;
    void updateGesture(platform::Point point) override;
    void endGesture() override;
    void toggleFramingPicture() override;
    void zoomPicture(double factor, platform::Point around, bool isFinished) override;
    void panPicture(platform::Point delta, bool isFinished) override;
    void smartZoomPicture(platform::Point at) override;

    void beginFramingPicture();
    void endFramingPicture();
    // Accessibility actions.
    void moveToCorner(BubbleGeometry::Anchor anchor);
    void resizeBy(double delta);
    void stepZoom(double factor);
    std::vector<CameraBubbleView::AccessibilityAction> makeAccessibilityActions();
    // A state of the followed window (what the tracker delivers).
    void followedWindowChanged(const BubbleWindowTracker::WindowState& state);

    // For views and tests.
    CameraBubblePanel& panel() { return *m_panel; }
    BubbleFramingBarPanel& framingBarPanel() { return *m_framingBarPanel; }
    BubbleFramingBarModel& framingBar() { return *m_framingBar; }
    BubbleGestureForwarder& gestures() { return *m_gestures; }
    const BubbleLayout& layout() const { return m_layout; }
    const BubbleStyle& appearance() const { return m_appearance; }
    bool isShown() const { return m_isShown; }
    bool isFramingPicture() const { return m_isFramingPicture; }
    bool keepsFramingRoom() const { return m_keepsFramingRoom; }
    bool keepsLook() const { return m_keepsLook; }
    const std::optional<Gesture>& gesture() const { return m_gesture; }
    platform::Size cameraSize() const { return m_cameraSize; }
    BubbleSnapshot snapshot() const;
    double bubbleSide() const;
    platform::Rect bubbleRect() const;
    // The panel's target frame in screen coordinates.
    platform::Rect panelFrame() const;

private:
    double sizeFraction() const;
    platform::Point bubbleCenter() const;
    platform::Rect contentArea() const;   // contentRect or the main screen's visible frame
    void placeInArea(const platform::Rect& area, bool* replaced);
    void layoutPanel(bool animated);
    void finishMoveAnimation(const platform::Rect& frame);
    void setPanelFrame(const platform::Rect& frame);
    void setVisible(bool visible, bool animated);
    void reportFrame();
    void reportChange();
    void flushPendingChange();
    void apply(const BubbleStyle& style);
    void adoptStoredStyle(const BubbleStyle& stored);
    void storedStyleChanged(const BubbleStyle& value);
    void saveStyle();
    void finishGesture();
    BubbleFraming clampedFraming() const;
    BubbleFraming zoomedFraming(double factor, platform::Point around) const;
    void applyFraming(const BubbleFraming& framing);
    void animateFraming(const BubbleFraming& target);
    void dropFramingAnimation();   // without applying its target
    void stopFramingAnimation();   // jumps to its target
    void syncFramingBar();
    void placeFramingBar();
    void installFramingMonitors();
    void removeFramingMonitors();
    void wireFramingBar();
    void setFramingZoom(double zoom);
    void framingZoomEditingChanged(bool editing);
    void pictureArrived(const platform::PixelBuffer& picture);
    bool reduceMotion() const;

    CameraCapture& m_camera;
    AppSettings& m_settings;
    platform::Scheduler& m_scheduler;
    platform::AccessibilityPrefs& m_prefs;
    const FrameTickerFactory m_makeTicker;
    const BubbleWindowTracker::Reader m_windowReader;
    const bool m_watchesOtherClients;

    BubbleStyle m_appearance;
    bool m_keepsLook = false;
    BubbleLayout m_layout;
    std::optional<platform::Rect> m_contentRect;
    platform::Size m_cameraSize{1920, 1080};
    std::unique_ptr<CameraBubblePanel> m_panel;
    std::unique_ptr<BubbleGestureForwarder> m_gestures;
    bool m_isFramingPicture = false;
    bool m_keepsFramingRoom = false;
    std::unique_ptr<BubbleFramingBarModel> m_framingBar;
    std::unique_ptr<BubbleFramingBarPanel> m_framingBarPanel;
    std::unique_ptr<platform::X11ClickWatch> m_clickWatch;
    bool m_filtersClicks = false;
    QPointer<QWidget> m_keyWindowBeforeFraming;
    bool m_isShown = false;
    std::optional<platform::Rect> m_reportedFrame;
    std::optional<Gesture> m_gesture;
    std::optional<BubbleFraming> m_framingTarget;   // set while a framing animation runs
    BubbleAnimation m_framingAnimation;
    BubbleAnimation m_moveAnimation;
    BubbleAnimation m_fade;
    bool m_isAnimatingMove = false;
    uint64_t m_moveGeneration = 0;
    uint64_t m_fadeGeneration = 0;
    BubbleChangeThrottle m_throttle;
    platform::TimerHandle m_throttleTimer;
    std::unique_ptr<BubbleWindowTracker> m_tracker;
    bool m_isFollowedWindowOnScreen = true;
    AppSettings::ObserverId m_settingsObserver = 0;
    const std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);   // weak copies tell delayed work we are gone

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace norvale
