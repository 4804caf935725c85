#pragma once
// Plays the edited take in the editor: builds a composition of the session and the newest
// edits off the GUI thread (at once until the first item, then once edits or sizes pause),
// installs it in its playback engine and keeps the editor's playhead, rate and preview state in
// step. Source time and item time meet only through the edits the current item was built from.
// Lives on the GUI thread; owns its engine and its build queue.

#include "editor/BubbleTrackSource.h"
#include "editor/CompositionBuilder.h"
#include "editor/PreviewPlayback.h"
#include "editor/SeekCoalescer.h"
#include "platform/core/Scheduler.h"
#include "platform/core/SerialQueue.h"
#include "platform/media/PlaybackEngine.h"
#include "session/EditDecisionList.h"
#include "session/SessionMedia.h"

#include <functional>
#include <memory>
#include <optional>

namespace norvale {

class PreviewPlayer final : public PreviewPlayback {
public:
    using Builder = std::function<platform::Expected<BuiltComposition, RenderError>(
        const SessionMedia&, const EditDecisionList&, const CompositionRequest&)>;

    static constexpr int64_t kEditRebuildDelayNs = 150'000'000;
    static constexpr int64_t kSizeRebuildDelayNs = 300'000'000;

    // `scheduler` runs the rebuild delays (not owned; outlives the player); `builder` builds off
    // the GUI thread (buildComposition unless a test gives another).
    PreviewPlayer(SessionMedia media, int frameRate, std::shared_ptr<BubbleTrackSource> bubble,
                  std::unique_ptr<platform::PlaybackEngine> engine, platform::Scheduler& scheduler,
                  Builder builder = buildComposition);
    ~PreviewPlayer() override;
    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    platform::PlaybackEngine& engine() override { return *m_engine; }

    void update(const EditDecisionList& edits) override;
    void setRenderSize(const platform::Size& size) override;
    void seek(const platform::MediaTime& sourceTime) override;
    void setRate(float rate) override;
    bool canPlay(float rate) const override;
    void step(int count) override;
    void redrawCurrentFrame() override;
    void invalidate() override;

    // The render size for a preview of `viewSize` points at `scale`: a coarse fraction of the
    // export size (the content fitted into 1920 × 1080, never enlarged), even on both sides.
    static std::optional<platform::Size> previewRenderSize(const platform::Size& contentSize,
                                                           const platform::Size& viewSize, double scale);

    // For tests: what the player holds.
    const SeekCoalescer& seeks() const { return m_seeks; }
    const std::optional<EditDecisionList>& itemEdits() const { return m_itemEdits; }
    bool isPreparingItem() const { return m_pendingRate.has_value(); }

private:
    struct Snapshot;
    void scheduleBuild(int64_t delayNs);
    void startBuild(const std::shared_ptr<Snapshot>& snapshot);
    void finishBuild(const std::shared_ptr<Snapshot>& snapshot, platform::Expected<BuiltComposition, RenderError> result);
    void install(const BuiltComposition& built, const EditDecisionList& edits);
    void itemStatusChanged(platform::PlaybackEngine::ItemId item, platform::PlaybackItemStatus status,
                           const QString& errorText);
    void performSeek(const platform::MediaTime& itemTime, int64_t generation);
    void setSettling(bool settling);
    void seekFinished(int64_t generation);
    void periodicTime(const platform::MediaTime& itemTime);
    void rateChanged();
    void reportItemTime(const platform::MediaTime& itemTime);
    std::optional<platform::MediaTime> itemTime(const platform::MediaTime& sourceTime) const;
    void cancelBuild();
    void reportState(const PreviewState& state);

    const SessionMedia m_media;
    const int m_frameRate;
    const std::shared_ptr<BubbleTrackSource> m_bubble;
    const std::unique_ptr<platform::PlaybackEngine> m_engine;
    platform::Scheduler& m_scheduler;   // not owned; outlives the player
    const Builder m_builder;

    std::optional<EditDecisionList> m_edits;
    std::optional<platform::Size> m_renderSize;
    std::optional<EditDecisionList> m_itemEdits;
    std::shared_ptr<Snapshot> m_build;   // the scheduled or running build
    bool m_hasBuilt = false;
    std::optional<float> m_pendingRate;
    SeekCoalescer m_seeks;
    int64_t m_seekGeneration = 0;
    platform::MediaTime m_sourcePlayhead = platform::MediaTime::zero();
    bool m_needsRefresh = false;
    std::optional<platform::MediaTime> m_stepOrigin;
    bool m_invalidated = false;
    bool m_settling = false;   // see onPictureSettling

    // Lets work posted to the GUI thread find out that the player is gone.
    const std::shared_ptr<PreviewPlayer*> m_self;
    // Declared last: destroyed first, so a running build ends before the rest goes.
    std::unique_ptr<platform::SerialQueue> m_buildQueue;
};

}  // namespace norvale
