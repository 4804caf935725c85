/*
 * Reads displays and windows on a serial queue and posts each result to the main thread, where it
 * is compared with the stored lists and announced if it differs. Changes on the desktop arrive
 * through a single watch and lead to a display read, a debounced refresh or both. Spaces are never
 * read by the queue tasks; they are recomputed from the stored displays and windows, which
 * therefore have to be stored first. Queue tasks share ownership of the provider but hold the
 * catalogue weakly, so a late result finds either a live catalogue or none.
 */
#include "capture/SourceCatalog.h"

#include "capture/DisplayIdentity.h"
#include "capture/WindowSnapshot.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/core/SerialQueue.h"

#include <QPointer>

#include <unistd.h>

namespace norvale {

namespace {

QString kindWord(const CaptureSource& source) { return QString::fromUtf8(toText(source.kind()).data()); }

}  // namespace

SourceCatalog::SourceCatalog(std::shared_ptr<platform::ShareableContentProviding> provider,
                             std::shared_ptr<const SpacesProviding> spacesProvider, platform::Scheduler& scheduler,
                             QObject* parent)
    : QObject(parent),
      m_provider(std::move(provider)),
      m_spacesProvider(std::move(spacesProvider)),
      m_scheduler(scheduler),
      m_queue(std::make_unique<platform::SerialQueue>(std::string(platform::kBundleIdentifier) + ".sources")) {}

SourceCatalog::~SourceCatalog() {
    stopObserving();
    // stopObserving() keeps the watch once followDisplays() was called, so it is dropped here in
    // either case.
    m_watch.reset();
}

std::vector<DisplayInfo> SourceCatalog::currentDisplays(platform::ShareableContentProviding& provider) {
    return displaysOf(provider.displayLayout());
}

void SourceCatalog::setDisplays(std::vector<DisplayInfo> displays) {
    NORVALE_ASSERT_MAIN_THREAD();
    // Compared before the move below, which replaces the old list; the signal goes out last, so a
    // slot that calls displays() reads the new one.
    const bool changed = displays != m_displays;
    m_displays = std::move(displays);
    if (changed) emit displaysChanged();
}

void SourceCatalog::setWindows(std::vector<WindowInfo> windows) {
    NORVALE_ASSERT_MAIN_THREAD();
    const bool changed = windows != m_windows;
    m_windows = std::move(windows);
    if (changed) emit windowsChanged();
}

void SourceCatalog::setSpaces(std::vector<SpaceInfo> spaces) {
    NORVALE_ASSERT_MAIN_THREAD();
    const bool changed = spaces != m_spaces;
    m_spaces = std::move(spaces);
    if (changed) emit spacesChanged();
}

void SourceCatalog::setWindowListError(std::optional<SourceError> error) {
    NORVALE_ASSERT_MAIN_THREAD();
    const bool changed = error != m_windowListError;
    m_windowListError = std::move(error);
    if (changed) emit windowListErrorChanged();
}

void SourceCatalog::updateSpaces() {
    NORVALE_ASSERT_MAIN_THREAD();
    setSpaces(m_spacesProvider->spaces(m_displays, m_windows));
}

void SourceCatalog::updateDisplays(std::vector<DisplayInfo> displays) {
    // An unchanged list also spares recomputing the Spaces. When it did change, displaysChanged
    // goes out before the Spaces are updated, so a directly connected slot still reads the old
    // ones.
    if (displays == m_displays) return;
    setDisplays(std::move(displays));
    updateSpaces();
}

void SourceCatalog::updateDisplaysSoon() {
    m_queue->async([provider = m_provider, self = QPointer<SourceCatalog>(this)] {
        std::vector<DisplayInfo> displays = currentDisplays(*provider);
        platform::postToMainThread([self, displays = std::move(displays)]() mutable {
            if (self) self->updateDisplays(std::move(displays));
        });
    });
}

void SourceCatalog::refresh(RefreshCompletion done) {
    NORVALE_ASSERT_MAIN_THREAD();
    // Numbers each request so that only the newest stores its windows: if refresh 5 is requested
    // before the result of 4 arrives, 4 finds the counter at 5 and leaves the windows and the
    // error alone. Its displays are applied all the same, as they are handed over before the
    // check.
    const uint64_t generation = ++m_refreshGeneration;
    m_queue->async([provider = m_provider, self = QPointer<SourceCatalog>(this), generation, done = std::move(done)] {
        std::vector<DisplayInfo> displays = currentDisplays(*provider);
        auto list = fetchWindowList(*provider);
        platform::postToMainThread([self, generation, done, displays = std::move(displays), list = std::move(list)]() mutable {
            const platform::Expected<void, SourceError> outcome =
                list ? platform::Expected<void, SourceError>() : platform::unexpected(list.error());
            if (self) {
                // Has to come before the windows are picked, because pickerWindows() is given
                // m_displays.
                self->updateDisplays(std::move(displays));
                if (generation == self->m_refreshGeneration) {
                    if (!list) {
                        // The windows of the last successful read stay in place beside the error.
                        self->setWindowListError(list.error());
                    } else {
                        if (self->m_windowListError) self->setWindowListError(std::nullopt);
                        std::vector<WindowInfo> windows = WindowSnapshot::pickerWindows(
                            list->snapshots, list->order, self->m_displays, static_cast<int32_t>(getpid()), list->rootSpace);
                        // updateDisplays() has already recomputed the Spaces if the displays
                        // changed; this second pass is needed only when the windows differ too.
                        if (windows != self->m_windows) {
                            self->setWindows(std::move(windows));
                            self->updateSpaces();
                        }
                    }
                }
            }
            // Runs outside the check on self, so the caller gets an answer even when the catalogue
            // is gone or the refresh was overtaken.
            if (done) done(outcome);
        });
    });
}

void SourceCatalog::startObserving() {
    NORVALE_ASSERT_MAIN_THREAD();
    m_isObserving = true;
    watchContent();
}

void SourceCatalog::followDisplays() {
    NORVALE_ASSERT_MAIN_THREAD();
    m_followsDisplays = true;
    watchContent();
}

void SourceCatalog::watchContent() {
    // Observing and following displays share this watch; whichever starts second finds it in
    // place, and the two flags decide what a change leads to.
    if (m_watch) return;
    m_watch = m_provider->watch([self = QPointer<SourceCatalog>(this)](platform::ContentChange change) {
        if (self) self->onContentChange(change);
    });
}

void SourceCatalog::onContentChange(platform::ContentChange change) {
    NORVALE_ASSERT_MAIN_THREAD();
    // A monitor change while observing takes both paths: the displays are read now, and the
    // windows follow with the debounced refresh.
    if (change == platform::ContentChange::screenChanged) updateDisplaysSoon();
    if (m_isObserving) scheduleRefresh();
}

void SourceCatalog::scheduleRefresh() {
    // Each change restarts the 300 ms wait: changes at 0, 100 and 250 ms cause a single refresh at
    // 550 ms.
    m_scheduledRefresh.cancel();
    m_scheduledRefresh = m_scheduler.after(kRefreshDebounceNs, [self = QPointer<SourceCatalog>(this)] {
        if (!self) return;
        // The timer has fired, so its handle is dropped; hasScheduledRefresh() answers from it.
        self->m_scheduledRefresh = {};
        self->refresh([](const platform::Expected<void, SourceError>& outcome) {
            if (outcome) return;
            platform::logError(lcSources(),
                               QStringLiteral("Couldn’t refresh the window list: %1").arg(description(outcome.error())));
        });
    });
}

void SourceCatalog::stopObserving() {
    NORVALE_ASSERT_MAIN_THREAD();
    m_isObserving = false;
    // Only the pending timer is cancelled below. A refresh already handed to the queue still
    // stores its result.
    if (!m_followsDisplays) m_watch.reset();
    m_scheduledRefresh.cancel();
    m_scheduledRefresh = {};
}

void SourceCatalog::resolve(const CaptureSource& source, int64_t frameRate, ResolveCompletion done) {
    NORVALE_ASSERT_MAIN_THREAD();
    ResolutionInputs inputs;
    inputs.ownProcessID = static_cast<int32_t>(getpid());
    inputs.ownBundleID = QString::fromUtf8(platform::kBundleIdentifier);
    m_queue->async([provider = m_provider, self = QPointer<SourceCatalog>(this), source, frameRate, inputs,
                    done = std::move(done)]() mutable {
        // One layout supplies both the displays and the root space, so the source is resolved
        // against a consistent picture, and the same displays then update the catalogue.
        const platform::DisplayLayout layout = provider->displayLayout();
        inputs.displays = displaysOf(layout);
        inputs.rootSpace = layout.rootSpace;
        auto result = resolveCaptureSource(source, *provider, inputs);
        platform::postToMainThread([self, source, frameRate, displays = inputs.displays, result = std::move(result),
                                    done = std::move(done)]() mutable {
            if (self) self->updateDisplays(std::move(displays));
            if (result) {
                platform::logInfo(lcSources(), QStringLiteral("Resolved %1 at %2 fps: %3×%4 px, scale %5")
                                                   .arg(kindWord(source))
                                                   .arg(frameRate)
                                                   .arg(static_cast<qint64>(result->pixelSize.width))
                                                   .arg(static_cast<qint64>(result->pixelSize.height))
                                                   .arg(result->scale, 0, 'f', 6));
            } else {
                platform::logError(lcSources(), QStringLiteral("Couldn’t resolve %1: %2")
                                                    .arg(kindWord(source), description(result.error())));
            }
            // There is no generation check here: each call reports its own result, even if the
            // catalogue no longer exists.
            if (done) done(result);
        });
    });
}

}  // namespace norvale
