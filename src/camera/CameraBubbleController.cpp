/*
 * Derives the bubble's square from an area, a normalised centre and a size fraction, then moves,
 * fades and reports a panel that shows it. Style edits, area changes and followed-window updates
 * first change m_layout and m_appearance, then go through layoutPanel, which redraws the view and
 * places the panel. reportFrame drops repeated rectangles, while reportChange sends snapshots
 * through a throttle whose held-back value flushPendingChange delivers early. Settings flow both
 * ways: saveStyle writes the live style, storedStyleChanged takes outside edits, and comparisons
 * on both sides stop an echo.
 */
#include "camera/CameraBubbleController.h"

#include "camera/BubbleFramingBarModel.h"
#include "camera/BubbleFramingBarPanel.h"
#include "camera/BubbleGestureForwarder.h"
#include "camera/BubbleScreenSpace.h"
#include "camera/CameraBubblePanel.h"
#include "camera/CameraCapture.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/WindowLevels.h"
#include "platform/x11/X11ClickWatch.h"

#include <QApplication>
#include <QMouseEvent>

#include <cmath>

namespace norvale {

using platform::Point;
using platform::Rect;

CameraBubbleController::CameraBubbleController(Dependencies deps)
    : m_camera(deps.camera), m_settings(deps.settings), m_scheduler(deps.scheduler), m_prefs(deps.prefs),
      m_makeTicker(std::move(deps.makeTicker)), m_windowReader(std::move(deps.windowReader)),
      m_watchesOtherClients(deps.watchesOtherClients), m_appearance(m_settings.bubbleStyle()),
      m_layout(BubbleScreenSpace::mainScreenVisibleFrame(), m_settings.bubbleStyle().size),
      m_framingAnimation(m_makeTicker()), m_moveAnimation(m_makeTicker()), m_fade(m_makeTicker()) {
    NORVALE_ASSERT_MAIN_THREAD();
    // Unknown or zero dimensions leave the 1920 x 1080 default in place until a picture brings its
    // own size.
    if (const auto d = m_camera.activeDimensions(); d && d->width > 0 && d->height > 0)
        m_cameraSize = {double(d->width), double(d->height)};
    m_panel = std::make_unique<CameraBubblePanel>(m_prefs, m_makeTicker);
    m_gestures = std::make_unique<BubbleGestureForwarder>(*m_panel);
    m_framingBar = std::make_unique<BubbleFramingBarModel>();
    m_framingBarPanel = std::make_unique<BubbleFramingBarPanel>(*m_framingBar, m_prefs.increaseContrast());
    m_panel->bubbleView().setDelegate(this);
    m_panel->bubbleView().setAccessibilityActions(makeAccessibilityActions());
    m_camera.setPreviewMirrored(m_appearance.mirror);
    wireFramingBar();
    // The settings, the camera preview and the accessibility prefs call back into this object, so
    // these hooks come after the panel and bar their handlers use.
    m_settingsObserver = m_settings.addObserver([this](AppSettings::Key key) {
        if (key == AppSettings::Key::bubbleStyle) storedStyleChanged(m_settings.bubbleStyle());
    });
    connect(&m_prefs, &platform::AccessibilityPrefs::changed, this,
            [this] { m_framingBarPanel->bar().setIncreasesContrast(m_prefs.increaseContrast()); });
    m_camera.preview().setObserver([this](const platform::PixelBuffer& p) { pictureArrived(p); });
}

CameraBubbleController::~CameraBubbleController() {
    NORVALE_ASSERT_MAIN_THREAD();
    // The callbacks that capture this are detached first, so neither a picture nor a settings
    // change can reach the members taken down below.
    m_camera.preview().setObserver(nullptr);
    m_settings.removeObserver(m_settingsObserver);
    removeFramingMonitors();
    m_framingBarPanel->hide();
    m_throttleTimer.cancel();
    m_tracker.reset();
    m_framingAnimation.stop();
    m_gestures->stop();
    m_panel->hide();
}

// MARK: derived values

double CameraBubbleController::sizeFraction() const { return BubbleStyle::clampedSize(m_layout.size); }

double CameraBubbleController::bubbleSide() const {
    return std::max(0.0, std::min(m_layout.content.width(), m_layout.content.height())) * sizeFraction();
}

// The normalised y runs down while screen points run up, hence the subtraction from maxY: in a
// 1600 x 900 area at the origin, centre (0.25, 0.1) lands on (400, 810).
Point CameraBubbleController::bubbleCenter() const {
    const Rect& c = m_layout.content;
    return {c.minX() + c.width() * m_layout.center.x, c.maxY() - c.height() * m_layout.center.y};
}

Rect CameraBubbleController::bubbleRect() const {
    const Point c = bubbleCenter();
    const double s = bubbleSide();
    return {c.x - s / 2, c.y - s / 2, s, s};
}

// m_layout is the authority for centre and size. The copies of both inside m_appearance may be
// stale, so they are overwritten here; read the style through this method, not from m_appearance.
BubbleStyle CameraBubbleController::style() const {
    BubbleStyle s = m_appearance;
    s.center = m_layout.center;
    s.size = m_layout.size;
    return s;
}

BubbleSnapshot CameraBubbleController::snapshot() const {
    return {m_layout.center, m_layout.size, m_appearance.visible, m_appearance.framing};
}

Rect CameraBubbleController::contentArea() const {
    return m_contentRect ? *m_contentRect : BubbleScreenSpace::mainScreenVisibleFrame();
}

bool CameraBubbleController::reduceMotion() const { return m_prefs.reduceMotion(); }

Rect CameraBubbleController::panelFrame() const {
    const Rect bubble = bubbleRect();
    const Rect plain = BubbleGeometry::panelFrame(bubble, m_appearance.shadow);
    if (!m_keepsFramingRoom) return plain;
    const Point origin = BubbleGeometry::framingPanelOrigin(bubble, m_appearance.shadow);
    // Twice the distance from the left edge to the bubble's middle keeps the bubble horizontally
    // centred in the larger square: origin x 100 and midX 250 give a side of 300.
    const double side = 2 * (bubble.midX() - origin.x);
    return {origin.x, origin.y, std::round(side), std::round(side)};
}

// MARK: presenting

void CameraBubbleController::placeInArea(const Rect& area, bool* replaced) {
    // Taken before the area changes, because bubbleCenter() reads m_layout.content. A centre still
    // inside the new area keeps its screen position; otherwise the layout starts over with only
    // the size carried across, and replaced tells the caller.
    const Point centre = bubbleCenter();
    if (area.contains(centre)) {
        m_layout.content = area;
        m_layout.moveCenter(centre);
        *replaced = false;
    } else {
        m_layout = BubbleLayout(area, m_layout.size);
        *replaced = true;
    }
}

void CameraBubbleController::show(bool picking) {
    NORVALE_ASSERT_MAIN_THREAD();
    const int level = picking ? kPickingLevel : platform::WindowLevel::bubble;
    if (m_panel->level() != level) endFramingPicture();
    m_panel->setLevel(level);
    // After a show without picking, the look stays frozen until picking starts or the bubble is
    // shown again after a hide. The flag must drop before adoptStoredStyle, which reads it to
    // choose between the live and the stored look.
    if (m_keepsLook && (picking || !m_isShown)) {
        m_keepsLook = false;
        adoptStoredStyle(m_settings.bubbleStyle());
    }
    m_keepsLook = !picking;
    // With no content rect set, the main screen's frame is read again on each show, so a changed
    // screen is picked up.
    if (!m_contentRect) {
        bool replaced = false;
        placeInArea(BubbleScreenSpace::mainScreenVisibleFrame(), &replaced);
    }
    layoutPanel(false);
    // A repeated show of a visible bubble must not restart the fade, so the previous state is kept
    // before the flag is set. The flag has to be true by reportFrame(), which otherwise reports no
    // frame.
    const bool wasShown = m_isShown;
    m_isShown = true;
    m_gestures->start();
    if (m_appearance.visible && !wasShown) setVisible(true, true);
    reportFrame();
    reportChange();
    flushPendingChange();
}

void CameraBubbleController::hide() {
    NORVALE_ASSERT_MAIN_THREAD();
    endFramingPicture();
    m_gestures->stop();
    // An interrupted gesture ends here. The reset precedes the flush, and a move needs no save
    // because saveStyle() does not store the centre.
    if (m_gesture) {
        const bool wasMove = m_gesture->isMove();
        m_gesture.reset();
        flushPendingChange();
        if (!wasMove) saveStyle();
    }
    stopFramingAnimation();
    // m_appearance.visible stays as it was, so a later show() brings the bubble back only if the
    // camera is still meant to be visible.
    m_isShown = false;
    setVisible(false, true);
    reportFrame();
}

void CameraBubbleController::setCameraVisible(bool visible, bool animated) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_appearance.visible == visible) return;
    if (!visible) endFramingPicture();
    m_appearance.visible = visible;
    reportFrame();
    reportChange();
    flushPendingChange();
    // While the bubble is not shown, only the wish is recorded; show() acts on it later.
    if (m_isShown) setVisible(visible, animated);
}

void CameraBubbleController::setContentRect(const std::optional<Rect>& rect) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (rect == m_contentRect) return;
    m_contentRect = rect;
    bool replaced = false;
    placeInArea(contentArea(), &replaced);
    // The panel glides only when the bubble lost its old place and got a fresh one. If the centre
    // was kept, it is placed at once.
    layoutPanel(replaced);
    reportChange();
    flushPendingChange();
}

void CameraBubbleController::apply(const BubbleStyle& style) {
    NORVALE_ASSERT_MAIN_THREAD();
    // Both comparisons need the old appearance, so they come before the assignment.
    const bool mirrorChanged = style.mirror != m_appearance.mirror;
    const bool visibleChanged = style.visible != m_appearance.visible;
    m_appearance = style;
    m_layout = BubbleLayout(m_layout.content, style.center, style.size);
    if (mirrorChanged) m_camera.setPreviewMirrored(style.mirror);
    layoutPanel(false);
    if (visibleChanged && m_isShown) setVisible(style.visible, true);
    saveStyle();
    reportChange();
    flushPendingChange();
}

void CameraBubbleController::adoptStoredStyle(const BubbleStyle& stored) {
    // A running gesture or framing animation owns the style, so stored values are not taken over
    // in the middle of it.
    if (m_gesture || m_framingTarget) return;
    BubbleStyle s;
    s.size = stored.size;
    s.framing = stored.framing;
    const BubbleStyle& look = m_keepsLook ? m_appearance : stored;
    s.cornerRadius = look.cornerRadius;
    s.shadow = look.shadow;
    s.mirror = look.mirror;
    // Centre and visibility come from the live state, so adopting a stored style neither moves the
    // bubble nor shows or hides it.
    s.center = m_layout.center;
    s.visible = m_appearance.visible;
    if (s == style()) return;
    apply(s);
}

void CameraBubbleController::storedStyleChanged(const BubbleStyle& value) {
    if (m_gesture || m_framingTarget) return;
    BubbleStyle next;
    next.size = value.size;
    next.framing = value.framing;
    const BubbleStyle& look = m_keepsLook ? m_appearance : value;
    next.cornerRadius = look.cornerRadius;
    next.shadow = look.shadow;
    next.mirror = look.mirror;
    next.center = m_layout.center;
    next.visible = m_appearance.visible;
    // Centre and visibility are left out of the comparison since next copies them from the live
    // state. When the settings merely echo what saveStyle() wrote, nothing differs and the method
    // returns.
    const bool sameLook = next.cornerRadius == m_appearance.cornerRadius && next.shadow == m_appearance.shadow &&
                          next.mirror == m_appearance.mirror && next.framing == m_appearance.framing;
    if (value.size == m_layout.size && sameLook) return;
    const bool mirrorChanged = next.mirror != m_appearance.mirror;
    m_appearance = next;
    m_layout = BubbleLayout(m_layout.content, m_layout.center, value.size);
    if (mirrorChanged) m_camera.setPreviewMirrored(next.mirror);
    layoutPanel(false);
    saveStyle();
    reportChange();
    flushPendingChange();
}

// Size and framing are saved from the live state. Centre and visibility are passed through from
// the stored style, and so are corner radius, shadow and mirror while the look is kept, so a
// frozen look does not overwrite newer stored choices.
void CameraBubbleController::saveStyle() {
    const BubbleStyle stored = m_settings.bubbleStyle();
    BubbleStyle s;
    s.size = m_layout.size;
    const BubbleStyle& look = m_keepsLook ? stored : m_appearance;
    s.cornerRadius = look.cornerRadius;
    s.shadow = look.shadow;
    s.mirror = look.mirror;
    s.center = stored.center;
    s.visible = stored.visible;
    s.framing = m_appearance.framing;
    if (s == stored) return;
    m_settings.setBubbleStyle(s);
}

// MARK: the panel

void CameraBubbleController::setPanelFrame(const Rect& frame) {
    // Qt needs y-down whole pixels. Position and size are rounded separately, so x 10.6 with width
    // 100.4 becomes 11 and 100.
    const QRectF r = BubbleScreenSpace::toQt(frame);
    m_panel->setGeometry(QRect(int(std::lround(r.x())), int(std::lround(r.y())), int(std::lround(r.width())),
                               int(std::lround(r.height()))));
}

void CameraBubbleController::layoutPanel(bool animated) {
    const Rect target = panelFrame();
    m_panel->bubbleView().update(bubbleSide(), style(), m_cameraSize);
    // Observers get the final bubble rectangle right away, even when the panel is still about to
    // travel there.
    reportFrame();
    placeFramingBar();
    if (animated && m_isShown && !reduceMotion()) {
        const Rect current = BubbleScreenSpace::toModel(QRectF(m_panel->geometry()));
        // Only the position is animated. A new size is applied at once around the current middle:
        // a panel 200 wide at x 100 growing to 300 jumps to x 50, then glides.
        if (current.size != target.size) {
            setPanelFrame({current.midX() - target.width() / 2, current.midY() - target.height() / 2, target.width(),
                           target.height()});
        }
        const Rect from = BubbleScreenSpace::toModel(QRectF(m_panel->geometry()));
        // The number marks this move as the latest, so the completion of an earlier one cannot
        // clear the flag while this one runs.
        const uint64_t generation = ++m_moveGeneration;
        m_isAnimatingMove = true;
        m_moveAnimation.run(
            kMoveSeconds,
            [this, from, target](double p) {
                const double e = BubbleAnimation::easeInOut(p);
                setPanelFrame({from.origin.x + (target.origin.x - from.origin.x) * e,
                               from.origin.y + (target.origin.y - from.origin.y) * e, target.width(), target.height()});
            },
            [this, generation] {
                if (generation == m_moveGeneration) m_isAnimatingMove = false;
            });
        return;
    }
    // A move still in flight must end first, or its next tick would pull the panel away from the
    // new target.
    finishMoveAnimation(target);
    setPanelFrame(target);
}

void CameraBubbleController::finishMoveAnimation(const Rect& frame) {
    if (!m_isAnimatingMove) return;
    m_isAnimatingMove = false;
    ++m_moveGeneration;
    m_moveAnimation.stop();
    setPanelFrame(frame);
}

void CameraBubbleController::setVisible(bool visible, bool animated) {
    // Each call outdates earlier fades, so a fade-out that finishes after a newer show cannot hide
    // the panel.
    const uint64_t generation = ++m_fadeGeneration;
    CameraBubbleView& view = m_panel->bubbleView();
    // Input is switched off at the start of a fade-out, not at its end, and hover and activity
    // state are cleared so they do not reappear with the next show.
    view.setInteractive(visible);
    view.updateToolTip();
    if (!visible) {
        view.setHovering(false);
        view.setHoveredCorner(std::nullopt);
        view.setActivity({});
        view.updateTicks(false);
    }
    if (animated && !reduceMotion()) {
        // Without a compositing manager the opacity does nothing: the fade keeps its timing.
        if (visible && !m_panel->isVisible()) {
            // Zero opacity has to be set before show(), otherwise the panel would appear at its
            // old opacity for a moment.
            m_panel->setWindowOpacity(0);
            m_panel->show();
        }
        // Starting from the current opacity makes a reversal smooth: a fade-out turned around at
        // 0.4 rises from 0.4 to 1.
        const double from = m_panel->windowOpacity();
        const double to = visible ? 1 : 0;
        m_fade.run(
            kFadeSeconds, [this, from, to](double p) { m_panel->setWindowOpacity(from + (to - from) * p); },
            [this, visible, generation] {
                if (!visible && generation == m_fadeGeneration) m_panel->hide();
            });
        return;
    }
    m_fade.stop();
    m_panel->setWindowOpacity(visible ? 1 : 0);
    if (visible) m_panel->show();
    else m_panel->hide();
}

// MARK: reports

void CameraBubbleController::reportFrame() {
    const std::optional<Rect> frame = m_isShown && m_appearance.visible ? std::optional<Rect>(bubbleRect()) : std::nullopt;
    if (frame == m_reportedFrame) return;
    // Stored before the callback, so a nested call from the observer compares against the new
    // value.
    m_reportedFrame = frame;
    if (onFrameChange) onFrameChange(frame);
}

void CameraBubbleController::reportChange() {
    const BubbleSnapshot s = snapshot();
    const BubbleChangeThrottle::Outcome outcome = m_throttle.offer(s, m_scheduler.nowNs());
    switch (outcome.kind) {
    case BubbleChangeThrottle::Outcome::Kind::emitNow:
        if (onChange) onChange(s);
        break;
    case BubbleChangeThrottle::Outcome::Kind::scheduleFlush: {
        m_throttleTimer.cancel();
        // The delayed call checks this weak copy before touching this, since the controller may be
        // gone by the time it runs.
        std::weak_ptr<int> alive = m_lifetime;
        m_throttleTimer = m_scheduler.after(outcome.delayNs, [this, alive] {
            if (alive.lock()) flushPendingChange();
        });
        break;
    }
    case BubbleChangeThrottle::Outcome::Kind::nothing: break;
    }
}

void CameraBubbleController::flushPendingChange() {
    // The timer goes first so that the same pending snapshot is not flushed again by it. With
    // nothing pending, onChange is not called.
    m_throttleTimer.cancel();
    m_throttleTimer = {};
    if (const std::optional<BubbleSnapshot> s = m_throttle.takePending(m_scheduler.nowNs()); s && onChange) onChange(*s);
}

// MARK: camera

void CameraBubbleController::pictureArrived(const platform::PixelBuffer& picture) {
    const platform::Size size{double(picture.width()), double(picture.height())};
    if (size.width > 0 && size.height > 0 && !(size == m_cameraSize)) {
        // The picture's own size follows the camera's format changes.
        m_cameraSize = size;
        m_panel->bubbleView().update(bubbleSide(), style(), m_cameraSize);
    }
    m_panel->bubbleView().setPicture(picture);
}

// MARK: following

void CameraBubbleController::follow(std::optional<uint32_t> windowID) {
    NORVALE_ASSERT_MAIN_THREAD();
    m_tracker.reset();
    // A new window is presumed on screen, so the first visibility report comes only if it turns
    // out not to be. Passing no window ends the tracking but leaves the content rect as it was.
    m_isFollowedWindowOnScreen = true;
    if (!windowID) return;
    m_tracker = std::make_unique<BubbleWindowTracker>(*windowID, m_windowReader,
                                                      [this](const BubbleWindowTracker::WindowState& s) { followedWindowChanged(s); });
}

void CameraBubbleController::followedWindowChanged(const BubbleWindowTracker::WindowState& state) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_contentRect != state.frame) {
        const Rect& f = state.frame;
        m_contentRect = f;
        // The new area must be in place before bubbleSide() is read below, so that the clamping
        // uses the new size.
        m_layout.content = f;
        // The normalised centre is kept, not the screen point, so the bubble travels and scales
        // with the window. In a 1000 x 800 window at the origin with a side of 160, a centre x of
        // 0.95 means 950, is held to 920 and becomes 0.92.
        const double cx = m_layout.center.x, cy = m_layout.center.y;
        const Point p{f.minX() + f.width() * cx, f.maxY() - f.height() * cy};
        const double half = bubbleSide() / 2;
        // std::clamp is undefined when lo exceeds hi, so such a range yields its middle instead.
        auto clampAxis = [](double v, double lo, double hi) { return lo <= hi ? std::clamp(v, lo, hi) : (lo + hi) / 2; };
        const double x = clampAxis(p.x, f.minX() + half, f.maxX() - half);
        const double y = clampAxis(p.y, f.minY() + half, f.maxY() - half);
        // An empty window would divide by zero; the centre falls back to the middle.
        m_layout.center = (f.width() > 0 && f.height() > 0) ? Point{(x - f.minX()) / f.width(), (f.maxY() - y) / f.height()}
                                                           : Point{0.5, 0.5};
        layoutPanel(false);
        if (onCaptureRectChange) onCaptureRectChange(f);
        // Unlike setContentRect(), no flush follows, so a stream of window positions stays
        // throttled.
        reportChange();
    }
    if (state.isOnScreen != m_isFollowedWindowOnScreen) {
        m_isFollowedWindowOnScreen = state.isOnScreen;
        if (onCaptureVisibilityChange) onCaptureVisibilityChange(state.isOnScreen);
    }
}

}  // namespace norvale
