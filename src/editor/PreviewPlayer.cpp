/*
 * Turns edits and a render size into playback items for the engine, and translates between the
 * source times its callers use and the edited times the engine plays. A change schedules a build
 * after a delay, the builder runs on a serial queue, and the result returns to the GUI thread to
 * be installed. From installation until the item is ready, m_pendingRate is set: seeks are only
 * remembered, a new rate replaces the stored one, and time and rate reports are held back. After
 * that one engine seek runs at a time, with the latest other target waiting behind it.
 */
#include "editor/PreviewPlayer.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThreadScheduler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace norvale {

using platform::MediaTime;
using platform::PlaybackEngine;
using platform::PlaybackItemStatus;

// The input of one scheduled build, fixed at scheduling time so later edits cannot change it
// midway. The flag is atomic because the GUI thread sets it while the build queue reads it.
struct PreviewPlayer::Snapshot {
    EditDecisionList edits;
    platform::Size renderSize;
    std::atomic<bool> cancelled{false};
    platform::TimerHandle delay;
};

namespace {

const char* const kStoppedUnexpectedly = "The preview stopped unexpectedly.";

// Runs `task` on the GUI thread unless the player is gone by then.
template <class Task>
void postToPlayer(const std::shared_ptr<PreviewPlayer*>& self, Task task) {
    std::weak_ptr<PreviewPlayer*> weak = self;
    platform::postToMainThread([weak, task = std::move(task)]() mutable {
        if (auto alive = weak.lock()) task(**alive);
    });
}

}  // namespace

PreviewPlayer::PreviewPlayer(SessionMedia media, int frameRate, std::shared_ptr<BubbleTrackSource> bubble,
                             std::unique_ptr<PlaybackEngine> engine, platform::Scheduler& scheduler, Builder builder)
    : m_media(std::move(media)), m_frameRate(frameRate), m_bubble(std::move(bubble)), m_engine(std::move(engine)),
      m_scheduler(scheduler), m_builder(std::move(builder)), m_self(std::make_shared<PreviewPlayer*>(this)),
      m_buildQueue(std::make_unique<platform::SerialQueue>("org.norvale.Norvale.editor.previewBuild")) {
    NORVALE_ASSERT_MAIN_THREAD();
    // The observers capture this object directly, so invalidate has to remove them before it goes
    // away.
    m_engine->setTimeObserver([this](const MediaTime& t) { periodicTime(t); });
    m_engine->setRateObserver([this] { rateChanged(); });
    m_engine->setStatusObserver([this](PlaybackEngine::ItemId item, PlaybackItemStatus status, const QString& text) {
        itemStatusChanged(item, status, text);
    });
}

PreviewPlayer::~PreviewPlayer() {
    invalidate();
    // A build still running finishes on its queue; its result finds no player.
    m_buildQueue.reset();
}

void PreviewPlayer::update(const EditDecisionList& edits) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_invalidated || (m_edits && *m_edits == edits)) return;
    m_edits = edits;
    // Nothing is on screen before the first item, so that build starts without delay. Later ones
    // wait, so a burst of changes is built once.
    scheduleBuild(m_hasBuilt ? kEditRebuildDelayNs : 0);
}

void PreviewPlayer::setRenderSize(const platform::Size& size) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_invalidated || (m_renderSize && *m_renderSize == size)) return;
    m_renderSize = size;
    scheduleBuild(m_hasBuilt ? kSizeRebuildDelayNs : 0);
}

void PreviewPlayer::cancelBuild() {
    if (!m_build) return;
    // The flag and the timer cover different stages: cancelling the timer stops a build that is
    // still waiting, the flag one that is already queued or running.
    m_build->cancelled.store(true);
    m_build->delay.cancel();
    m_build.reset();
}

void PreviewPlayer::scheduleBuild(int64_t delayNs) {
    if (!m_edits || !m_renderSize) return;   // the first build waits for both
    // Only the newest request survives. Three edits within the delay lead to one build, made from
    // the third.
    cancelBuild();
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->edits = *m_edits;
    snapshot->renderSize = *m_renderSize;
    m_build = snapshot;
    snapshot->delay = m_scheduler.after(delayNs, [this, weak = std::weak_ptr<PreviewPlayer*>(m_self), snapshot] {
        // The weak pointer is tested before anything reached through `this`, since the timer may
        // fire after the player is gone.
        if (weak.expired() || snapshot->cancelled.load()) return;
        startBuild(snapshot);
    });
}

void PreviewPlayer::startBuild(const std::shared_ptr<Snapshot>& snapshot) {
    CompositionRequest request;
    request.frameRate = m_frameRate;
    request.mode = CompositionMode::preview;
    request.bubble = m_bubble;
    request.renderSize = snapshot->renderSize;
    m_buildQueue->async([self = m_self, media = m_media, builder = m_builder, snapshot, request] {
        // Skips the costly builder for a build cancelled while it waited in the queue. One
        // cancelled during the builder's work is discarded in finishBuild.
        if (snapshot->cancelled.load()) return;
        auto result = builder(media, snapshot->edits, request);
        postToPlayer(self, [snapshot, result = std::move(result)](PreviewPlayer& player) mutable {
            player.finishBuild(snapshot, std::move(result));
        });
    });
}

void PreviewPlayer::finishBuild(const std::shared_ptr<Snapshot>& snapshot,
                                platform::Expected<BuiltComposition, RenderError> result) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (snapshot->cancelled.load() || m_invalidated) return;
    if (m_build == snapshot) m_build.reset();
    if (result) {
        install(*result, snapshot->edits);
        return;
    }
    const QString text = description(result.error());
    platform::logError(lcEditor(), QStringLiteral("Couldn’t build the preview: %1").arg(text));
    // The item in the player was built from older edits: it must not play on under the failure.
    if (m_pendingRate) m_pendingRate = 0.0f;
    m_engine->pause();
    reportState(PreviewState::failed(text));
}

void PreviewPlayer::install(const BuiltComposition& built, const EditDecisionList& edits) {
    // Read before the pause below, which would turn it into 0. If the previous item never became
    // ready, its stored rate carries over, so playback at 2 survives several rebuilds in a row.
    const float rate = m_pendingRate ? *m_pendingRate : m_engine->rate();
    auto item = std::make_shared<platform::PlaybackItem>();
    item->composition = built.composition;
    item->videoComposition = built.videoComposition;
    item->audioTrackIds = built.audioTracks;
    item->audioMix = built.audioMix;

    // Times are converted with the edits this item was built from. m_edits may already be newer
    // while the next build is under way.
    m_itemEdits = edits;
    m_seeks = {};
    m_needsRefresh = false;
    // Completions of seeks on the old item may still arrive; with an outdated generation they
    // cannot be taken for the end of a seek on the new one.
    ++m_seekGeneration;
    m_stepOrigin.reset();
    // Set before the pause, so that rateChanged stays silent and listeners don't take the swap for
    // a stop.
    m_pendingRate = rate;

    m_engine->pause();
    // Announced before the swap, so the view can hold its picture before the new item's start
    // appears. The first item has no earlier picture to hold.
    if (m_hasBuilt) setSettling(true);
    m_engine->replaceCurrentItem(std::move(item));
    m_hasBuilt = true;
}

void PreviewPlayer::setSettling(bool settling) {
    if (settling == m_settling) return;
    m_settling = settling;
    if (onPictureSettling) onPictureSettling(settling);
}

void PreviewPlayer::itemStatusChanged(PlaybackEngine::ItemId item, PlaybackItemStatus status, const QString& errorText) {
    NORVALE_ASSERT_MAIN_THREAD();
    // Reports about an item that has since been replaced are ignored, as is id 0, which stands for
    // no item.
    if (m_invalidated || item == 0 || item != m_engine->currentItem()) return;
    switch (status) {
    case PlaybackItemStatus::failed: {
        const QString text = errorText.isEmpty() ? QString::fromUtf8(kStoppedUnexpectedly) : errorText;
        platform::logError(lcEditor(), QStringLiteral("Preview item failed: %1").arg(text));
        m_pendingRate.reset();
        setSettling(false);
        reportState(PreviewState::failed(text));
        return;
    }
    case PlaybackItemStatus::readyToPlay: {
        // The stored rate marks an item still waiting to become ready, so a repeated ready report
        // does nothing.
        if (!m_pendingRate) return;
        const float rate = *m_pendingRate;
        // Cleared before the seek, which would otherwise only remember its target and return.
        m_pendingRate.reset();
        reportState(PreviewState::ready());
        seek(m_sourcePlayhead);
        if (!m_seeks.inFlight) setSettling(false);   // no seek to wait for
        if (rate != 0) m_engine->setRate(rate);
        return;
    }
    case PlaybackItemStatus::unknown: return;
    }
}

std::optional<MediaTime> PreviewPlayer::itemTime(const MediaTime& sourceTime) const {
    const EditDecisionList& edits = *m_itemEdits;
    // A source time that was cut out is first moved to one that is kept. If that still has no
    // edited time, the end of the last piece is used, or zero when no pieces remain.
    if (auto edited = edits.editedTime(edits.keptTimeClamping(sourceTime))) return edited;
    const std::vector<PlaybackPiece> pieces = edits.playbackPieces();
    return pieces.empty() ? MediaTime::zero() : pieces.back().edited.end();
}

void PreviewPlayer::seek(const MediaTime& sourceTime) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_invalidated || !sourceTime.isNumeric()) return;
    // Remembered even when no seek can be made yet, so the next item to become ready starts from
    // here.
    m_sourcePlayhead = sourceTime;
    if (m_pendingRate) return;   // the ready report seeks there
    if (!m_itemEdits || m_engine->currentItem() == 0) return;
    const std::optional<MediaTime> target = itemTime(sourceTime);
    if (!target || !target->isNumeric()) return;
    if (!m_seeks.inFlight) {
        m_seeks.inFlight = *target;
        performSeek(*target, m_seekGeneration);
    } else {
        // Only the latest target waits. With a seek to 2 s running, requests for 3 s and then 4 s
        // leave just 4 s pending, and a new request for 2 s clears it, as the running seek already
        // goes there.
        m_seeks.pending = *target == *m_seeks.inFlight ? std::nullopt : target;
    }
}

void PreviewPlayer::performSeek(const MediaTime& itemTime, int64_t generation) {
    m_engine->seek(itemTime, [weak = std::weak_ptr<PreviewPlayer*>(m_self), generation](bool) {
        if (auto alive = weak.lock()) (*alive)->seekFinished(generation);
    });
}

void PreviewPlayer::seekFinished(int64_t generation) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_invalidated || generation != m_seekGeneration) return;
    const std::optional<MediaTime> next = m_seeks.pending;
    // The waiting target, if there is one, becomes the running seek. The picture counts as settled
    // only when none is left.
    m_seeks.inFlight = next;
    m_seeks.pending.reset();
    if (next) {
        performSeek(*next, generation);
        return;
    }
    setSettling(false);   // the frame at the playhead is shown
    if (m_needsRefresh) {
        m_needsRefresh = false;
        redrawCurrentFrame();
    }
}

void PreviewPlayer::setRate(float rate) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_invalidated || m_engine->currentItem() == 0) return;
    // The last rate asked for wins and is applied when the item becomes ready.
    if (m_pendingRate) {
        m_pendingRate = rate;
        return;
    }
    m_engine->setRate(rate);
}

bool PreviewPlayer::canPlay(float rate) const {
    if (m_engine->currentItem() == 0) return false;
    // Checked from the fastest reverse upwards: -2 needs fast reverse, -1 and -0.5 plain reverse,
    // 0 to 1 is possible with an item present, and 2 needs fast forward.
    if (rate < -1) return m_engine->canPlayFastReverse();
    if (rate < 0) return m_engine->canPlayReverse();
    if (rate <= 1) return true;
    return m_engine->canPlayFastForward();
}

void PreviewPlayer::step(int count) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_invalidated || count == 0 || m_pendingRate || m_engine->currentItem() == 0) return;
    m_engine->pause();
    // Kept so that periodicTime can recognise the step's result: while paused it reports no times,
    // except the first one that differs from this origin.
    m_stepOrigin = m_engine->currentTime();
    m_engine->step(count);
}

void PreviewPlayer::redrawCurrentFrame() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_invalidated || m_pendingRate || m_engine->rate() != 0 || m_engine->currentItem() == 0) return;
    // A redraw now would show a frame the seek is about to replace, so it is put off until
    // seekFinished.
    if (m_seeks.inFlight) {
        m_needsRefresh = true;
        return;
    }
    m_engine->redrawCurrentFrame();
}

void PreviewPlayer::periodicTime(const MediaTime& itemTime) {
    if (m_invalidated) return;
    if (m_stepOrigin && itemTime != *m_stepOrigin) {
        m_stepOrigin.reset();
        reportItemTime(itemTime);
        return;
    }
    if (m_engine->rate() != 0) reportItemTime(itemTime);
}

void PreviewPlayer::rateChanged() {
    if (m_invalidated || m_pendingRate) return;
    const float rate = m_engine->rate();
    if (onRateChange) onRateChange(rate);
    // Periodic reports end with playback, so the exact place where it stopped is reported here.
    if (rate == 0) reportItemTime(m_engine->currentTime());
}

void PreviewPlayer::reportItemTime(const MediaTime& itemTime) {
    // Times that arrive during a seek still belong to the old position and would make the playhead
    // jump back.
    if (m_pendingRate || m_seeks.inFlight || !m_itemEdits || !itemTime.isNumeric()) return;
    m_sourcePlayhead = m_itemEdits->sourceTime(itemTime);
    if (onTimeChange) onTimeChange(m_sourcePlayhead);
}

void PreviewPlayer::reportState(const PreviewState& state) {
    if (onStateChange) onStateChange(state);
}

void PreviewPlayer::invalidate() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_invalidated) return;
    cancelBuild();
    // Comes before the callback is cleared, so a view that is holding its picture is told to let
    // go.
    setSettling(false);
    onPictureSettling = nullptr;
    m_engine->setTimeObserver(nullptr);
    m_engine->setRateObserver(nullptr);
    m_engine->setStatusObserver(nullptr);
    // The observers are already removed, so neither this pause nor the removal of the item is
    // reported.
    m_engine->pause();
    m_engine->replaceCurrentItem(nullptr);
    onTimeChange = nullptr;
    onRateChange = nullptr;
    onStateChange = nullptr;
    m_invalidated = true;
}

std::optional<platform::Size> PreviewPlayer::previewRenderSize(const platform::Size& content, const platform::Size& view,
                                                               double scale) {
    // Written as a negated conjunction so that NaN is refused along with zero and negative sizes.
    if (!(content.width > 0 && content.height > 0 && view.width > 0 && view.height > 0 && scale > 0)) return std::nullopt;
    // Rounds, then drops to the even number at or below, with 2 as the minimum: 541.4 becomes 540
    // and 1 becomes 2.
    auto even = [](double x) {
        const double n = std::round(x);   // halves away from zero
        return std::max(2.0, 2 * std::floor(n / 2));
    };
    // Fits the content into 1920 by 1080 without enlarging it; 2560 by 1440 gives 0.75 and thus
    // 1920 by 1080.
    const double k = std::min({1.0, 1920 / content.width, 1080 / content.height});
    const platform::Size exportSize{even(content.width * k), even(content.height * k)};
    // The tighter axis decides, since the picture is letterboxed. That size in an 800 by 450 view
    // at scale 1 needs about 0.417, so the loop picks 1/2 and the result is 960 by 540. A need
    // above 3/4 keeps the full size.
    const double needed = std::min(view.width * scale / exportSize.width, view.height * scale / exportSize.height);
    constexpr std::array kFractions{1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 3.0 / 4};
    double fraction = 1;
    for (double f : kFractions) {
        if (f >= needed) {
            fraction = f;
            break;
        }
    }
    return platform::Size{even(exportSize.width * fraction), even(exportSize.height * fraction)};
}

}  // namespace norvale
