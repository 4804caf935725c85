/*
 * Runs a cancellable countdown as a coroutine: run() parks on a continuation while timer ticks
 * lower the number, and the coroutine resumes with true at zero or false when stopped early.
 * Normal completion, Escape, a stop token and a newer run all go through finish(), which undoes
 * the timer, the key grab and the panel before it resumes the caller. A stored continuation is
 * what marks a countdown as active. Escape comes from a root grab when one is obtained, otherwise
 * from the panel's own keyboard focus.
 */
#include "hud/CountdownController.h"

#include "hud/CountdownPanel.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/QtRootSpace.h"
#include "platform/desktop/QtX11.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace norvale {

namespace {

constexpr uint32_t kKeysymEscape = 0xff1b;

}  // namespace

// The panel keeps a reference to m_state, so m_state must stay declared before m_panel.
CountdownController::CountdownController(platform::Scheduler& scheduler, const platform::AccessibilityPrefs& prefs,
                                         platform::Announcer& announcer, std::unique_ptr<platform::FrameTicker> ticker)
    : m_scheduler(scheduler), m_prefs(prefs), m_announcer(announcer),
      m_panel(std::make_unique<CountdownPanel>(m_state, prefs, std::move(ticker))) {
    m_panel->onEscape = [this] { finish(false); };
    platform::RootKeyGrabber::Handlers handlers;
    handlers.pressed = [this](uint32_t keycode, uint32_t state, uint32_t) {
        const bool ours = std::any_of(m_escapeGrabs.begin(), m_escapeGrabs.end(),
                                      [&](const auto& g) { return g.first == keycode && (state == 0); });
        // Escape with a modifier held has a non-zero state and is not taken.
        if (!ours) return false;
        // Ended after the filter returns: the grabber must not go while it runs.
        QMetaObject::invokeMethod(this, [this] { finish(false); }, Qt::QueuedConnection);
        return true;
    };
    handlers.released = [this](uint32_t keycode, uint32_t) {
        return std::any_of(m_escapeGrabs.begin(), m_escapeGrabs.end(), [&](const auto& g) { return g.first == keycode; });
    };
    handlers.keymapChanged = [this] {
        if (m_escapeGrabs.empty()) return;
        // The old grabs name keycodes of the previous keymap, so they are dropped before Escape is
        // looked up again.
        m_grabber->ungrab(std::exchange(m_escapeGrabs, {}));
        uint16_t state = 0;
        m_escapeGrabs = m_grabber->grab(platform::KeyCombination{kKeysymEscape, 0}, &state);
    };
    m_grabber = platform::RootKeyGrabber::make(std::move(handlers), this);
}

// releaseEscape() uses the panel and the grabber, so it runs here while both members still exist.
CountdownController::~CountdownController() {
    m_ticker.cancel();
    releaseEscape();
    if (m_continuation) {
        m_continuation->resume(false);   // the awaiting run ends with false
        m_continuation.reset();
    }
}

QCoro::Task<bool> CountdownController::run(int64_t seconds, platform::Rect area, std::stop_token cancelToken) {
    // Ends a running countdown with false, even when the new one has no seconds to count and
    // completes at once.
    finish(false);
    if (seconds < 1) co_return true;
    const uint64_t runID = ++m_runID;

    platform::Continuation<bool> continuation;
    m_continuation = continuation;
    // The token may be triggered on any thread: the run is ended on this one, and only if it
    // is still the newest.
    std::optional<std::stop_callback<std::function<void()>>> onCancel;
    if (cancelToken.stop_possible()) {
        QPointer<CountdownController> self(this);
        // A token that is already stopped calls this inside emplace. The run ID keeps a late stop
        // of an old run from ending its successor.
        onCancel.emplace(cancelToken, std::function<void()>([self, runID] {
            platform::postToMainThread([self, runID] {
                if (self && self->m_runID == runID) self->finish(false);
            });
        }));
    }
    begin(seconds, area);
    const std::optional<bool> completed = co_await continuation;
    co_return completed.value_or(false);
}

void CountdownController::begin(int64_t seconds, const platform::Rect& area) {
    m_seconds = seconds;
    m_state.setRemaining(static_cast<int>(seconds));
    if (onTick) onTick(seconds);

    const platform::Rect onScreen = platform::qtRootSpace().toRoot(area);
    const int half = CountdownPanel::kPanelSize / 2;
    // The panel is placed by its top-left corner: a centre of (960, 540) less half of 216 gives
    // (852, 432).
    m_panel->move(static_cast<int>(std::lround(onScreen.midX())) - half, static_cast<int>(std::lround(onScreen.midY())) - half);
    m_panel->show();
    m_panel->raise();
    grabEscape();

    m_announcer.announce(m_panel.get(),
                         QStringLiteral("Recording starts in %1 seconds. Press Escape to cancel.").arg(QString::number(seconds)));

    // Taken after the panel is up, so the time spent showing it does not shorten the first second.
    m_startNs = m_scheduler.nowNs();
    scheduleTick(1);
}

void CountdownController::scheduleTick(int64_t i) {
    // Deadlines are absolute from the start, so a late wake-up never delays the next tick.
    const int64_t deadline = m_startNs + i * platform::kNsPerSecond;
    QPointer<CountdownController> self(this);
    // If tick 1 runs at 1.2 s, tick 2 is asked for after 0.8 s and still falls at 2 s.
    m_ticker = m_scheduler.after(deadline - m_scheduler.nowNs(), [self, i] {
        if (self) self->tick(i);
    });
}

void CountdownController::tick(int64_t i) {
    if (!m_continuation) return;
    // For 3 seconds, begin() shows 3, ticks 1 and 2 show 2 and 1, and tick 3 leaves 0 and
    // completes, so 0 is never shown.
    const int64_t left = m_seconds - i;
    if (left < 1) {
        finish(true);
        return;
    }
    m_state.setRemaining(static_cast<int>(left));
    if (onTick) onTick(left);
    scheduleTick(i + 1);
}

void CountdownController::finish(bool completed) {
    m_ticker.cancel();
    m_ticker = {};
    releaseEscape();
    m_panel->hide();
    if (!m_continuation) return;
    // Moved out of the member before resuming, so a caller that starts or cancels a countdown as
    // it resumes finds none active. When idle, finish() has already returned above.
    platform::Continuation<bool> continuation = *m_continuation;
    m_continuation.reset();
    if (!completed) platform::logInfo(lcControlBar(), QStringLiteral("Countdown cancelled"));
    continuation.resume(completed);
}

void CountdownController::grabEscape() {
    if (m_escapeWatched) return;
    // Set before the grab is tried, so releaseEscape() undoes whichever way of reading Escape is
    // used.
    m_escapeWatched = true;
    uint16_t state = 0;
    if (m_grabber) m_escapeGrabs = m_grabber->grab(platform::KeyCombination{kKeysymEscape, 0}, &state);
    if (!m_escapeGrabs.empty()) return;
    // Another client holds Escape (or there is no X server): read it through the panel's focus.
    platform::logNotice(lcControlBar(), QStringLiteral("Could not grab Escape for the countdown; reading it through the panel's focus"));
    // Read before the panel is activated, or the panel itself could be recorded as the window to
    // return to.
    m_focusBefore = platform::qtXcbInputFocus();
    m_panelHasFocus = true;
    m_panel->setAcceptsFocus(true);
    m_panel->activateWindow();
    m_panel->setFocus();
}

void CountdownController::releaseEscape() {
    if (!m_escapeWatched) return;
    m_escapeWatched = false;
    if (m_grabber) m_grabber->ungrab(std::exchange(m_escapeGrabs, {}));
    // Only the fallback took the focus; after a successful grab there is none to give back.
    if (!std::exchange(m_panelHasFocus, false)) return;
    m_panel->hide();
    m_panel->setAcceptsFocus(false);
    platform::qtXcbSetInputFocus(std::exchange(m_focusBefore, 0));
}

}  // namespace norvale
