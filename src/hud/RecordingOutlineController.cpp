/*
 * Drives one outline panel through showing, following and fading. Each change of area, displays or
 * contrast goes through layout, which sets the outline, and then updateFade, which derives the
 * target opacity from that outline and the presented and on-screen flags. Being presented and
 * being ordered in are separate states: hide ends the first at once, while the panel stays ordered
 * in until the fade-out is over. The ticker moves the opacity along the way, and a scheduled
 * completion sets the final value and orders the panel out.
 */
#include "hud/RecordingOutlineController.h"

#include "hud/RecordingOutlinePanel.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/QtRootSpace.h"
#include "platform/desktop/QtX11.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <cmath>

namespace norvale {

using namespace RecordingOutline;

RecordingOutlineController::RecordingOutlineController(platform::Scheduler& scheduler, const platform::AccessibilityPrefs& prefs,
                                                       DisplayReader readDisplays, std::unique_ptr<platform::FrameTicker> ticker)
    : m_scheduler(scheduler), m_prefs(prefs), m_readDisplays(std::move(readDisplays)), m_ticker(std::move(ticker)),
      m_panel(std::make_unique<RecordingOutlinePanel>()) {}

RecordingOutlineController::~RecordingOutlineController() {
    m_fadeCompletion.cancel();
    // The ticker's callback holds a bare pointer to this controller, so it must not run after
    // destruction.
    m_ticker->stop();
    for (const auto& c : m_observers) disconnect(c);
}

void RecordingOutlineController::show(const platform::Rect& area, Shape shape, Phase phase) {
    m_area = area;
    m_shape = shape;
    m_phase = phase;
    m_isAreaOnScreen = true;
    m_isPresented = true;
    m_displays = m_readDisplays ? m_readDisplays() : std::vector<DisplayInfo>{};
    // The list is emptied by hide, so a repeated show while presented does not connect twice.
    if (m_observers.empty()) {
        m_observers.push_back(connect(&m_prefs, &platform::AccessibilityPrefs::changed, this, [this] { refresh(); }));
        auto screensChanged = [this] { displaysChanged(); };
        m_observers.push_back(connect(qGuiApp, &QGuiApplication::screenAdded, this, screensChanged));
        m_observers.push_back(connect(qGuiApp, &QGuiApplication::screenRemoved, this, screensChanged));
        m_observers.push_back(connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, screensChanged));
        for (QScreen* screen : QGuiApplication::screens())
            m_observers.push_back(connect(screen, &QScreen::geometryChanged, this, screensChanged));
    }
    layout();
    applyStyle();
    // If an earlier fade-out is still running, the panel is kept and the new fade starts from its
    // current opacity.
    if (!m_orderedIn) {
        // Without an outline, layout has not moved the panel, so it gets a one-point place at the
        // area instead of its former frame.
        if (!m_outline) placePanel(platform::Rect(area.origin, {1, 1}));
        setAlpha(0);
        orderIn();
    }
    updateFade(true);
}

void RecordingOutlineController::update(const platform::Rect& area) {
    if (!m_isPresented || m_area == area) return;
    m_area = area;
    layout();
    updateFade(false);
}

void RecordingOutlineController::setAreaOnScreen(bool onScreen) {
    if (!m_isPresented || onScreen == m_isAreaOnScreen) return;
    m_isAreaOnScreen = onScreen;
    updateFade(false);
}

void RecordingOutlineController::setPhase(Phase phase) {
    if (phase == m_phase) return;
    m_phase = phase;
    applyStyle();
}

void RecordingOutlineController::hide() {
    if (!m_isPresented) return;
    m_isPresented = false;
    // Changes are not followed while hidden; the next show reads the displays and lays out afresh.
    for (const auto& c : m_observers) disconnect(c);
    m_observers.clear();
    // Forced because the target may already be 0, as when the area is off screen. An unforced call
    // would then return early and the panel would never be ordered out.
    updateFade(true);
}

void RecordingOutlineController::displaysChanged() {
    m_displays = m_readDisplays ? m_readDisplays() : std::vector<DisplayInfo>{};
    if (m_isPresented) refresh();
}

void RecordingOutlineController::refresh() {
    if (!m_isPresented) return;
    layout();
    applyStyle();
    updateFade(false);
}

// Callers follow this with updateFade, since the target depends on whether an outline exists. When
// there is none, the panel keeps its last frame and line, so the old outline fades out in place.
void RecordingOutlineController::layout() {
    if (!m_area) return;
    m_outline = RecordingOutline::layout(*m_area, m_shape, m_prefs.increaseContrast(), m_displays);
    if (!m_outline) return;
    placePanel(m_outline->frame);
    m_panel->trace(*m_outline, dashPattern(m_phase, *m_outline));
}

void RecordingOutlineController::placePanel(const platform::Rect& frame) {
    const platform::Rect onScreen = platform::qtRootSpace().toRoot(frame);
    const QRect wanted(static_cast<int>(std::lround(onScreen.minX())), static_cast<int>(std::lround(onScreen.minY())),
                       static_cast<int>(std::lround(onScreen.width())), static_cast<int>(std::lround(onScreen.height())));
    if (m_panel->geometry() == wanted) return;
    if (m_panel->size() != wanted.size())
        m_panel->setGeometry(wanted);
    else
        m_panel->move(wanted.topLeft());
}

void RecordingOutlineController::applyStyle() {
    const bool contrast = m_prefs.increaseContrast();
    // The dashes are passed again here because setPhase changes the phase without a new layout.
    m_panel->apply(style(m_phase, contrast), m_outline ? dashPattern(m_phase, *m_outline) : std::nullopt);
}

void RecordingOutlineController::updateFade(bool force) {
    const double target = m_isPresented && m_isAreaOnScreen && m_outline ? 1 : 0;
    if (!force && target == m_fadeTarget) return;
    m_fadeTarget = target;
    // Makes a completion scheduled by an earlier fade recognise that it is out of date.
    const uint64_t generation = ++m_fadeGeneration;
    if (!m_orderedIn) return;
    m_fadeCompletion.cancel();
    m_ticker->stop();
    // With reduced motion the change is finished here, so no completion is scheduled.
    if (m_prefs.reduceMotion()) {
        setAlpha(target);
        if (!m_isPresented) orderOut();
        return;
    }
    if (m_panel->isComposited()) {
        // Eased over the fade's length on the screen's refresh.
        const double from = m_alpha;
        // Shared so that the first frame's timestamp is kept between calls; time spent waiting for
        // that frame does not shorten the fade.
        auto start = std::make_shared<std::optional<int64_t>>();
        m_ticker->start([this, from, target, start](const platform::FrameTime& frame) {
            if (!*start) *start = frame.timestampNs;
            const double t = std::min(1.0, platform::nsToSeconds(frame.targetTimestampNs - **start) / kFadeSeconds);
            // Fading in starts fast and fading out starts slowly. Halfway through, a fade from 0
            // to 1 and one from 1 to 0 both stand at 0.75.
            const double eased = target > 0 ? 1 - (1 - t) * (1 - t) : t * t;
            setAlpha(from + (target - from) * eased);
            if (t >= 1) m_ticker->stop();
        });
    } else {
        setAlpha(target);   // a plain server cannot blend: shown or not
    }
    QPointer<RecordingOutlineController> self(this);
    // Runs even when the ticker delivers no frames, so the fade still reaches its target.
    m_fadeCompletion = m_scheduler.after(platform::secondsToNs(kFadeSeconds), [self, generation] {
        if (!self || self->m_fadeGeneration != generation) return;
        self->setAlpha(self->m_fadeTarget);
        if (!self->m_isPresented) self->orderOut();
    });
}

void RecordingOutlineController::setAlpha(double alpha) {
    m_alpha = alpha;
    if (!m_orderedIn) return;
    // With blending, the panel stays visible as a window at opacity 0; only orderOut hides it.
    if (m_panel->isComposited()) {
        m_panel->setWindowOpacity(alpha);
        if (!m_panel->isVisible()) m_panel->show();
    } else if (alpha > 0) {
        if (!m_panel->isVisible()) m_panel->show();
    } else {
        m_panel->QWidget::hide();
    }
}

void RecordingOutlineController::orderIn() {
    // Set first, because setAlpha only stores the value while the panel is not ordered in.
    m_orderedIn = true;
    setAlpha(m_alpha);
}

void RecordingOutlineController::orderOut() {
    m_orderedIn = false;
    m_ticker->stop();
    m_panel->QWidget::hide();
}

}  // namespace norvale
