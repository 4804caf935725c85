#pragma once
// The application's one list of what can be recorded: displays, windows and Spaces. Lives on
// the GUI thread; reads the desktop through the shareable-content seam on a queue of its own
// so the GUI thread never waits for the X server. While observing, window and desktop changes
// cause one refresh a short debounce after the last of a burst; monitor changes update the
// displays at once and then refresh. Once it follows the displays, monitor changes update them
// also while nobody observes, so displays() is the placement's current answer at any time.

#include "session/DisplayInfo.h"
#include "capture/CaptureSourceResolution.h"
#include "session/SourceError.h"
#include "capture/SpaceInfo.h"
#include "capture/SpacesProviding.h"
#include "capture/WindowInfo.h"
#include "platform/core/Expected.h"
#include "platform/core/Scheduler.h"
#include "platform/x11/ShareableContentProviding.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvale::platform {
class SerialQueue;
}

namespace norvale {

class SourceCatalog final : public QObject {
    Q_OBJECT

public:
    using DisplayInfo = norvale::DisplayInfo;
    using WindowInfo = norvale::WindowInfo;
    using WindowGroup = norvale::WindowGroup;
    using RefreshCompletion = std::function<void(const platform::Expected<void, SourceError>&)>;
    using ResolveCompletion = std::function<void(const platform::Expected<ResolvedCaptureSource, SourceError>&)>;

    static constexpr int64_t kRefreshDebounceNs = 300'000'000;

    // `scheduler` runs the debounce on the GUI thread (MainThreadScheduler; a ManualScheduler in
    // tests); not owned, outlives the catalogue.
    SourceCatalog(std::shared_ptr<platform::ShareableContentProviding> provider,
                  std::shared_ptr<const SpacesProviding> spacesProvider, platform::Scheduler& scheduler,
                  QObject* parent = nullptr);
    ~SourceCatalog() override;

    // The displays as the desktop describes them now. Blocks: call it off the GUI thread.
    static std::vector<DisplayInfo> currentDisplays(platform::ShareableContentProviding& provider);

    const std::vector<DisplayInfo>& displays() const { return m_displays; }
    const std::vector<WindowInfo>& windows() const { return m_windows; }
    const std::vector<SpaceInfo>& spaces() const { return m_spaces; }
    const std::optional<SourceError>& windowListError() const { return m_windowListError; }
    // Each setter stores the value; only a different value is announced.
    void setDisplays(std::vector<DisplayInfo> displays);
    void setWindows(std::vector<WindowInfo> windows);
    void setSpaces(std::vector<SpaceInfo> spaces);
    void setWindowListError(std::optional<SourceError> error);

    const SpacesProviding& spacesProvider() const { return *m_spacesProvider; }
    uint64_t refreshGeneration() const { return m_refreshGeneration; }
    bool isObserving() const { return m_isObserving; }
    bool followsDisplays() const { return m_followsDisplays; }
    bool hasScheduledRefresh() const { return !m_scheduledRefresh.isCancelled(); }

    // Recomputes the Spaces from the current displays and windows.
    void updateSpaces();
    // Reads displays and windows; `done` runs on the GUI thread. A refresh overtaken by a newer
    // one stores nothing but still reports its own failure.
    void refresh(RefreshCompletion done = {});
    void startObserving();
    // Stops watching and cancels a pending refresh; monitor changes are still followed when
    // followDisplays() was called.
    void stopObserving();
    // From now on, monitor changes update the displays whether or not anyone observes; window
    // changes still refresh only while observing.
    void followDisplays();
    // Resolves `source` against what is on screen now; `frameRate` only goes into the log.
    void resolve(const CaptureSource& source, int64_t frameRate, ResolveCompletion done);

signals:
    void displaysChanged();
    void windowsChanged();
    void spacesChanged();
    void windowListErrorChanged();

private:
    void updateDisplays(std::vector<DisplayInfo> displays);
    void updateDisplaysSoon();
    void scheduleRefresh();
    void onContentChange(platform::ContentChange change);
    void watchContent();

    const std::shared_ptr<platform::ShareableContentProviding> m_provider;
    const std::shared_ptr<const SpacesProviding> m_spacesProvider;
    platform::Scheduler& m_scheduler;   // not owned; outlives this
    std::vector<DisplayInfo> m_displays;
    std::vector<WindowInfo> m_windows;
    std::vector<SpaceInfo> m_spaces;
    std::optional<SourceError> m_windowListError;
    uint64_t m_refreshGeneration = 0;
    bool m_isObserving = false;
    bool m_followsDisplays = false;
    platform::TimerHandle m_scheduledRefresh;
    std::unique_ptr<platform::ContentWatch> m_watch;
    std::unique_ptr<platform::SerialQueue> m_queue;   // reads the desktop; last, so it stops first
};

}  // namespace norvale
