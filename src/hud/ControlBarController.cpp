/*
 * Decides where the control bar's window stands and moves it there. While m_take is empty the bar
 * sits at m_pickingAnchor; during a take its place follows from the recorded area, the user's drag
 * and the camera bubble. Changes of content, bubble, screens or selection are stored first and
 * then go through applyPlacement(), which works out an anchor and jumps or glides m_shownAnchor to
 * it; applyFrame() turns that into a window frame. A valid m_releaseTask means the user is holding
 * the bar, and until it is cleared the window's own position wins.
 */
#include "hud/ControlBarController.h"

#include "capture/SpaceRejoiner.h"
#include "capture/SourceCatalog.h"
#include "hud/ControlBarModel.h"
#include "hud/ControlBarPanelWindow.h"
#include "hud/ControlBarPresentation.h"
#include "hud/ControlBarView.h"
#include "picker/PickerModel.h"
#include "platform/core/Logger.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/QtFrameTicker.h"
#include "platform/desktop/QtRootSpace.h"
#include "platform/desktop/WorkingScreen.h"
#include "platform/x11/X11ShareableContent.h"
#include "platform/desktop/WindowLevels.h"
#include "session/AppSettings.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace norvale {

using platform::Point;
using platform::Rect;
using platform::Size;
namespace Placement = ControlBarPlacement;

namespace {

std::unique_ptr<platform::FrameTicker> ticker(const std::function<std::unique_ptr<platform::FrameTicker>()>& make) {
    return make ? make() : std::make_unique<platform::QtFrameTicker>();
}

// An empty intersection counts as 0, so the searches for the largest overlap pass over screens
// that do not touch.
double area(const Rect& r) { return r.isEmpty() ? 0 : r.width() * r.height(); }

}  // namespace

// The anchor is the middle of the content's minY edge, and the margin surrounds the content on all
// sides. Content of 400 × 50 at anchor (500, 20) gives x = 300 - kMargin and a width of 400 + 2 ×
// kMargin.
Rect ControlBarController::panelFrame(Point anchor, Size contentSize) {
    return {anchor.x - contentSize.width / 2 - kMargin, anchor.y - kMargin, contentSize.width + 2 * kMargin,
            contentSize.height + 2 * kMargin};
}

ControlBarController::ControlBarController(Dependencies deps)
    : m_model(deps.model), m_picker(deps.picker), m_settings(deps.settings), m_scheduler(deps.scheduler), m_prefs(deps.prefs),
      m_displays(std::move(deps.displays)), m_screens(std::move(deps.screens)), m_isMouseDown(std::move(deps.isMouseDown)),
      m_rejoiner(deps.rejoiner), m_presentation(std::make_unique<ControlBarPresentation>()),
      m_window(deps.window ? std::move(deps.window) : std::make_unique<ControlBarPanelWindow>()), m_glide(ticker(deps.makeTicker)) {
    auto* view = new ControlBarView(ControlBarView::Services{m_model, m_picker, m_settings, *m_presentation, m_scheduler, m_prefs,
                                                             deps.announcer, deps.shortcuts, deps.makeTicker});
    m_view = view;
    m_window->setContent(view);
    if (m_view) m_view->setOnContentSizeChange([this](QSize size) {
        contentSizeChanged({static_cast<double>(size.width()), static_cast<double>(size.height())});
    });

    m_window->onCancel = [this] {
        // A cancel from the window counts only before recording begins; in other phases it is
        // ignored, so it cannot end a running take.
        const auto phase = m_model.phase().state;
        if (phase == ControlBarPhase::Case::picking || phase == ControlBarPhase::Case::countdown) m_model.actions().cancel();
    };
    m_window->onPress = [this] { beginPress(); };
    m_window->onMove = [this] { windowMoved(); };
    m_glide.onStep = [this](Point p) {
        // Each step is kept as the shown anchor, so a glide that is replaced midway continues from
        // where the bar is.
        m_shownAnchor = p;
        applyFrame();
    };
}

ControlBarController::~ControlBarController() {
    // The tasks, the glide and the window's callbacks all capture `this`. They are ended here
    // because the window is a member and is destroyed only after this body.
    m_settleTask.cancel();
    m_releaseTask.cancel();
    m_glide.stop();
    for (const auto& c : m_screenConnections) disconnect(c);
    m_window->onPress = nullptr;
    m_window->onMove = nullptr;
    m_window->onCancel = nullptr;
}

ControlBarView* ControlBarController::view() const { return m_view.data(); }

std::vector<ControlBarScreen> ControlBarController::screens() const {
    // Supplied screens are used as they are. Otherwise Qt's screens are listed and given display
    // IDs from the supplied displays or from X11 content, which is created on first use and kept.
    if (m_screens) return m_screens();
    std::vector<DisplayInfo> displays;
    if (m_displays) {
        displays = m_displays();
    } else {
        if (!m_content) m_content = std::make_unique<platform::X11ShareableContent>();
        displays = SourceCatalog::currentDisplays(*m_content);
    }
    std::vector<ControlBarScreen> out;
    // The screen the user works on comes first: it is where the bar goes when no display is asked.
    QScreen* working = platform::workingScreen();
    auto add = [&](QScreen* s) {
        ControlBarScreen screen;
        screen.name = s->name();
        screen.frame = platform::fromQtGlobal(QRectF(s->geometry()));
        screen.visibleFrame = platform::fromQtGlobal(QRectF(s->availableGeometry()));
        // Displays and Qt screens are joined by name. A screen that finds no match gets no ID
        // here, and placeForRecording() can then not choose it.
        for (const DisplayInfo& d : displays)
            if (!d.name.isEmpty() && d.name == s->name()) screen.displayID = d.id;
        out.push_back(screen);
    };
    if (working) add(working);
    for (QScreen* s : QGuiApplication::screens())
        if (s != working) add(s);
    return out;
}

std::optional<ControlBarScreen> ControlBarController::screenWithID(uint32_t displayID) const {
    // An empty ID does not equal a number, so screens without one are passed over.
    for (const ControlBarScreen& s : screens())
        if (s.displayID == displayID) return s;
    return std::nullopt;
}

void ControlBarController::show(std::optional<uint32_t> displayID) {
    const std::vector<ControlBarScreen> all = screens();
    const ControlBarScreen* chosen = nullptr;
    // Without this check an empty request would equal the first empty screen ID it met, as two
    // empty optionals compare equal. An ID that is not found falls back to the first screen, like
    // no ID.
    if (displayID) {
        for (const ControlBarScreen& s : all)
            if (s.displayID == displayID) chosen = &s;
    }
    if (!chosen && !all.empty()) chosen = &all.front();   // the screen the user works on comes first
    if (!chosen) {
        platform::logError(lcApp(), QStringLiteral("No screen for the control bar"));
        return;
    }
    showOn(*chosen);
}

void ControlBarController::showOn(const ControlBarScreen& screen) {
    startObserving();
    // Showing the bar goes back to the picking mode: the last take's target, drag and nudge are
    // dropped.
    m_take.reset();
    m_glide.stop();
    // Must come before the placement, because reportFrame() tells the picker nothing while the bar
    // is not shown.
    m_presentation->setShown(true);
    m_window->layoutContent();
    // Set before applyContentSize(), since barScreen() finds the screen to place on by this ID.
    m_displayID = screen.displayID;
    const Rect& v = screen.visibleFrame;
    m_pickingAnchor = {v.midX(), v.minY() + kBottomInset};
    applyContentSize(m_contentSize);
    applyLevel();
    if (m_rejoiner) m_rejoiner->rejoinActiveSpace();
    m_window->orderFront();
}

void ControlBarController::hide() {
    m_presentation->setShown(false);
    m_settleTask.cancel();
    m_releaseTask.cancel();
    // The handle is emptied as well as cancelled, because its validity is what marks a press in
    // progress.
    m_releaseTask = {};
    m_glide.stop();
    m_take.reset();
    m_window->orderOut();
    m_picker.setControlBarFrame(std::nullopt);
}

void ControlBarController::placeForRecording(const CaptureSelection& selection) {
    std::vector<uint32_t> ids;
    for (const ControlBarScreen& s : screens())
        if (s.displayID) ids.push_back(*s.displayID);
    const std::optional<uint32_t> chosen = Placement::display(selection.displayID, ids, m_settings.prefersSecondaryDisplayForControls());
    // On failure the earlier display and take stay as they were, so the bar does not move.
    if (!chosen || !screenWithID(*chosen)) {
        platform::logError(lcControlBar(),
                           QStringLiteral("No display for the control bar while recording display %1").arg(selection.displayID));
        return;
    }
    m_displayID = chosen;
    Placement::Target target = Placement::Target::otherDisplay();
    // Only a region or window on the bar's own display gives an area to keep to. With display 1
    // recorded and the bar on display 2, the target is otherDisplay even for a window.
    if (*chosen == selection.displayID) {
        const auto kind = selection.source.kind();
        target = (kind == CaptureSource::Kind::region || kind == CaptureSource::Kind::window) ? Placement::Target::forArea(selection.screenRect)
                                                                                              : Placement::Target::screen();
    }
    m_take = Placement::Take{target, std::nullopt, std::nullopt};
    applyPlacement(true);
}

void ControlBarController::setBubbleFrame(const std::optional<Rect>& frame) {
    // Kept even without a take, so that one starting later already avoids the bubble.
    m_bubbleFrame = frame;
    if (m_take) applyPlacement(true);
}

void ControlBarController::update(const Rect& area) {
    if (!m_take) return;
    // The new area replaces only an area target; a whole-screen or other-display take is just
    // placed again.
    if (m_take->target.kind == Placement::Target::Case::area) m_take->target = Placement::Target::forArea(area);
    applyPlacement(true);
}

std::optional<ControlBarScreen> ControlBarController::barScreen() const {
    const std::vector<ControlBarScreen> all = screens();
    // The bar follows a recorded area to the screen that holds most of it: with 500 of its 800
    // points of width on A and 300 on B at equal height, A is chosen. After a drag the display the
    // user chose counts instead.
    if (m_take && !m_take->draggedHome && m_take->target.kind == Placement::Target::Case::area) {
        const ControlBarScreen* best = nullptr;
        double bestArea = 0;
        for (const ControlBarScreen& s : all) {
            const double a = area(s.frame.intersected(m_take->target.area));
            // The strict comparison keeps the earlier screen on a tie and leaves `best` null when
            // nothing overlaps, which leads to the lookup by m_displayID.
            if (a > bestArea) {
                best = &s;
                bestArea = a;
            }
        }
        if (best) return *best;
    }
    if (!m_displayID) return std::nullopt;
    for (const ControlBarScreen& s : all)
        if (s.displayID == m_displayID) return s;
    return std::nullopt;
}

void ControlBarController::applyPlacement(bool animated) {
    const std::optional<ControlBarScreen> screen = barScreen();
    if (!screen) return;
    const Rect& v = screen->visibleFrame;
    Point anchor;
    if (!m_take) {
        // Only the local anchor is clamped. m_pickingAnchor keeps the wanted place, so a bar
        // pushed aside while wide can return when it gets narrower.
        anchor = Placement::clampedAnchor(m_pickingAnchor, m_contentSize, v);
        reportFrame(anchor);
    } else {
        Point start{v.midX(), v.minY() + kBottomInset};
        bool inside = false;
        std::optional<Rect> bubble = m_bubbleFrame;
        // The user's drag comes before the take's target, though the bubble is still avoided from
        // there.
        if (m_take->draggedHome) {
            start = *m_take->draggedHome;
        } else if (m_take->target.kind == Placement::Target::Case::area) {
            const Placement::AreaAnchor a = Placement::areaAnchor(m_take->target.area, m_contentSize, v);
            start = a.anchor;
            inside = a.inside;
        } else if (m_take->target.kind == Placement::Target::Case::screen) {
            inside = true;
        } else {
            bubble.reset();   // the bubble is on the recorded display
        }
        const Placement::Avoidance placed = Placement::avoidingBubble(start, inside, bubble, m_take->nudge, m_contentSize, v);
        // The nudge is stored and handed to the next call, so each avoidance starts from the one
        // before.
        m_take->nudge = placed.nudge;
        anchor = placed.anchor;
    }
    // During a press m_shownAnchor is left alone, so the bar is not pulled from under the pointer;
    // finishPress() places it again.
    if (!m_releaseTask.isValid()) {
        // Gliding needs a take, a visible window and motion allowed; picking placements always
        // jump.
        if (animated && m_take && m_window->isVisible() && !reduceMotion()) {
            m_glide.start(m_shownAnchor, anchor);
        } else {
            m_glide.stop();
            m_shownAnchor = anchor;
        }
    }
    // Needed even when a glide has just started: a changed panel size takes effect now, at the
    // current anchor.
    applyFrame();
}

void ControlBarController::applyFrame() {
    Point anchor = m_shownAnchor;
    if (m_releaseTask.isValid()) {
        const Rect f = m_window->frame();
        // This reverses panelFrame(), so a size change during a press keeps the middle and the
        // minY edge where the user holds them.
        anchor = {f.midX(), f.minY() + kMargin};
    }
    const Rect frame = panelFrame(anchor, m_panelContentSize);
    if (frame == m_window->frame()) return;
    // Recorded before setFrame(), because the move it causes may call windowMoved() at once, which
    // must recognise the frame as its own.
    m_lastAppliedFrame = frame;
    m_window->setFrame(frame);
}

void ControlBarController::reportFrame(Point anchor) {
    if (!m_presentation->isShown()) return;
    // The picker gets the content's rectangle without the panel's margin.
    m_picker.setControlBarFrame(Rect(anchor.x - m_contentSize.width / 2, anchor.y, m_contentSize.width, m_contentSize.height));
}

void ControlBarController::contentSizeChanged(Size size) {
    // An empty size is ignored and the last usable one stays.
    if (size.width <= 0 || size.height <= 0) return;
    m_contentSize = size;
    applyContentSize(size);
}

void ControlBarController::applyContentSize(Size size) {
    m_settleTask.cancel();
    if (!m_window->isVisible()) {
        m_panelContentSize = size;
        applyPlacement(false);
        return;
    }
    // The panel grows at once but shrinks late, so content is not cut off while it changes. Each
    // side is taken alone: from 400 × 40 to 300 × 60 the panel is first 400 × 60, then 300 × 60
    // after kSettleSeconds.
    m_panelContentSize = {std::max(m_panelContentSize.width, size.width), std::max(m_panelContentSize.height, size.height)};
    applyPlacement(true);
    if (size == m_panelContentSize) return;
    std::weak_ptr<int> alive = m_lifetime;
    m_settleTask = m_scheduler.after(platform::secondsToNs(kSettleSeconds), [this, alive] {
        // Checked before `this` is touched, in case the task still runs after the controller is
        // gone.
        if (alive.expired()) return;
        m_panelContentSize = m_contentSize;
        applyFrame();
    });
}

void ControlBarController::beginPress() {
    m_glide.stop();
    // A valid handle means the button is already being watched, and a second chain of tasks must
    // not start.
    if (m_releaseTask.isValid()) return;
    watchRelease(false);
}

// While a button is down, looks again every 0.03 s; once it is up, waits 0.1 s and finishes
// unless a button went down again meanwhile.
void ControlBarController::watchRelease(bool sawRelease) {
    std::weak_ptr<int> alive = m_lifetime;
    if (isMouseDown()) {
        m_releaseTask = m_scheduler.after(platform::secondsToNs(kPressPollSeconds), [this, alive] {
            if (!alive.expired()) watchRelease(false);
        });
        return;
    }
    // `sawRelease` is true only after the wait. A button let go at 0.05 s is seen up at the 0.06 s
    // look, and the press ends at 0.16 s.
    if (!sawRelease) {
        m_releaseTask = m_scheduler.after(platform::secondsToNs(kReleaseSeconds), [this, alive] {
            if (!alive.expired()) watchRelease(true);
        });
        return;
    }
    finishPress();
}

void ControlBarController::finishPress() {
    // Cleared first, as both calls below would otherwise still see a press and keep the window
    // where it is.
    m_releaseTask = {};
    if (m_take) {
        applyPlacement(true);
    } else {
        applyFrame();
    }
}

std::optional<ControlBarScreen> ControlBarController::screenContaining(const Rect& frame) const {
    const std::vector<ControlBarScreen> all = screens();
    const ControlBarScreen* best = nullptr;
    double bestArea = 0;
    for (const ControlBarScreen& s : all) {
        const double a = area(s.frame.intersected(frame));
        if (a > bestArea) {
            best = &s;
            bestArea = a;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

void ControlBarController::windowMoved() {
    const Rect frame = m_window->frame();
    // A move that matches the last applied frame is the echo of setFrame(), not a drag; the
    // comparison allows small differences.
    if (m_lastAppliedFrame && Placement::isNearlyEqual(frame, *m_lastAppliedFrame)) return;
    if (!m_releaseTask.isValid() && !isMouseDown()) {
        // Moved by something else than the user (a screen went away): put back only right
        // after a change of the screens.
        if (m_displaysChangedAtNs && m_scheduler.nowNs() - *m_displaysChangedAtNs < platform::secondsToNs(kDisplayChangeGraceSeconds))
            applyFrame();
        return;
    }
    // A move can arrive without onPress, so the watch is started here too; one already running is
    // kept.
    beginPress();
    const std::optional<ControlBarScreen> screen = screenContaining(frame);
    // Off every known display the drag is not recorded, and the end of the press returns the bar
    // to its last recorded place.
    if (!screen || !screen->displayID) return;
    m_displayID = screen->displayID;
    m_shownAnchor = {frame.midX(), frame.minY() + kMargin};
    // Counts the dragged frame as applied, so another event for the same frame is ignored.
    m_lastAppliedFrame = frame;
    if (!m_take) {
        m_pickingAnchor = m_shownAnchor;
        reportFrame(m_shownAnchor);
    } else {
        m_take->draggedHome = m_shownAnchor;
        // The nudge belonged to the place before the drag, so avoidance starts afresh from the new
        // one.
        m_take->nudge.reset();
    }
}

void ControlBarController::screensChanged() {
    // Noted even while hidden; windowMoved() uses it to tell a move caused by the screens from
    // others.
    m_displaysChangedAtNs = m_scheduler.nowNs();
    if (!m_window->isVisible()) return;
    const std::vector<ControlBarScreen> all = screens();
    std::optional<ControlBarScreen> screen;
    if (m_displayID) screen = screenWithID(*m_displayID);
    // When the bar's display is gone, it goes to the first screen in the list.
    if (!screen && !all.empty()) screen = all.front();
    if (!screen) return;
    m_displayID = screen->displayID;
    if (!m_take) {
        const Rect& v = screen->visibleFrame;
        // While picking, a change of screens gives up a dragged place and returns to the middle of
        // the visible frame; a take keeps its target and drag.
        m_pickingAnchor = {v.midX(), v.minY() + kBottomInset};
        applyContentSize(m_contentSize);
    } else {
        applyPlacement(false);
    }
    platform::logDebug(lcControlBar(), QStringLiteral("Screens changed; control bar placed on %1").arg(screen->name));
}

void ControlBarController::startObserving() {
    // showOn() calls this every time, and connecting twice would run each handler twice.
    if (m_observing) return;
    m_observing = true;
    connect(&m_model, &ControlBarModel::phaseChanged, this, &ControlBarController::applyLevel);
    if (m_screens) return;   // a test tells screensChanged() itself
    auto watch = [this](QScreen* s) {
        m_screenConnections.push_back(connect(s, &QScreen::geometryChanged, this, &ControlBarController::screensChanged));
        m_screenConnections.push_back(connect(s, &QScreen::availableGeometryChanged, this, &ControlBarController::screensChanged));
    };
    for (QScreen* s : QGuiApplication::screens()) watch(s);
    auto* app = qGuiApp;
    m_screenConnections.push_back(connect(app, &QGuiApplication::screenAdded, this, [this, watch](QScreen* s) {
        watch(s);
        screensChanged();
    }));
    m_screenConnections.push_back(connect(app, &QGuiApplication::screenRemoved, this, [this] {
        // Qt still lists the screen while it tells of its removal.
        QMetaObject::invokeMethod(this, &ControlBarController::screensChanged, Qt::QueuedConnection);
    }));
    m_screenConnections.push_back(connect(app, &QGuiApplication::primaryScreenChanged, this, &ControlBarController::screensChanged));
}

void ControlBarController::applyLevel() {
    // While picking, the bar must stand above the picker's overlay to stay usable; phaseChanged
    // brings it back to its usual level.
    m_window->setLevel(m_model.phase().state == ControlBarPhase::Case::picking ? platform::WindowLevel::abovePickerOverlay
                                                                                : platform::WindowLevel::controlBar);
}

bool ControlBarController::isMouseDown() const {
    if (m_isMouseDown) return m_isMouseDown();
    return QGuiApplication::mouseButtons() != Qt::NoButton;
}

bool ControlBarController::reduceMotion() const { return m_prefs.reduceMotion(); }

}  // namespace norvale
