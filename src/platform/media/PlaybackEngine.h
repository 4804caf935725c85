#pragma once
// The player of a composition: shows its pictures in time by a master clock, plays its sound,
// seeks exactly, steps by frames and draws the shown frame again on request. Driven from the
// GUI thread; every observer is called on the GUI thread. Items are told apart by the number
// replaceCurrentItem gives them, so a report about an item that is no longer current can be
// recognised and dropped.

#include "platform/core/MediaTime.h"
#include "platform/media/AudioMix.h"
#include "platform/media/Composition.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/VideoComposition.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvale::platform {

// What the player plays: a composition with its pictures and its sound.
struct PlaybackItem {
    std::shared_ptr<const Composition> composition;
    VideoComposition videoComposition;
    std::vector<int> audioTrackIds;     // mixed; none plays silence
    std::optional<AudioMix> audioMix;   // the volume ramps applied while playing
};

enum class PlaybackItemStatus { unknown, readyToPlay, failed };

// Counts of a player's pictures since its item was installed.
struct PlaybackStatistics {
    int64_t framesShown = 0;
    int64_t framesSkipped = 0;   // decoded but late, never shown
    friend bool operator==(const PlaybackStatistics&, const PlaybackStatistics&) = default;
};

class PlaybackEngine {
public:
    using ItemId = uint64_t;   // 0: no item
    using TimeObserver = std::function<void(const MediaTime& itemTime)>;
    using RateObserver = std::function<void()>;
    using StatusObserver = std::function<void(ItemId item, PlaybackItemStatus status, const QString& errorText)>;
    using FrameSink = std::function<void(const PixelBuffer& frame)>;

    virtual ~PlaybackEngine() = default;

    // Called every 1/30 s of item time while playing, and once when a seek or a step lands.
    virtual void setTimeObserver(TimeObserver observer) = 0;
    // Called after every change of rate(), the pause at the item's end included.
    virtual void setRateObserver(RateObserver observer) = 0;
    // Called once per item when it becomes ready to play (its first frame shown) or fails.
    virtual void setStatusObserver(StatusObserver observer) = 0;
    // Receives every picture shown; none clears the sink.
    virtual void setFrameSink(FrameSink sink) = 0;

    // Stops what plays, installs `item` (none empties the player) paused at zero and starts
    // preparing it. Returns the new item's id (0 for none).
    virtual ItemId replaceCurrentItem(std::shared_ptr<const PlaybackItem> item) = 0;
    virtual ItemId currentItem() const = 0;

    // The item time shown now.
    virtual MediaTime currentTime() const = 0;
    virtual float rate() const = 0;
    // 0 pauses; a rate the item cannot play (below zero) is refused and pauses.
    virtual void setRate(float rate) = 0;
    void pause() { setRate(0); }

    // Seeks exactly: `completion` runs once the frame at `itemTime` is shown, with false when a
    // later seek or a new item took its place first.
    virtual void seek(const MediaTime& itemTime, std::function<void(bool finished)> completion) = 0;
    // Moves by `count` frames of the item's frame duration, paused.
    virtual void step(int count) = 0;
    // Composes the shown frame again from the same source pictures (a changed bubble shows).
    virtual void redrawCurrentFrame() = 0;

    virtual bool canPlayFastForward() const = 0;
    virtual bool canPlayReverse() const = 0;
    virtual bool canPlayFastReverse() const = 0;

    virtual PlaybackStatistics statistics() const = 0;
};

}  // namespace norvale::platform
