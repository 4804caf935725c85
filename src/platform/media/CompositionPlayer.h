#pragma once
// The player of the editor's preview: a decode queue runs a composition video reader a few
// frames ahead of the playhead into a bounded queue; the GUI thread shows each frame when the
// master clock reaches its item time, skips and counts the frames that come too late, and pauses
// at the item's end. An exact seek completes when the frame at its target shows. A target the
// reader has already made ahead, or one of the last pictures shown or made ahead, shows at once;
// any other target moves the reader there, its decoders kept open (they decode on when the
// target lies ahead in the same group of pictures, and a long jump drains them at its frame),
// while the nearest kept picture stands in. Decoding on again after such a drain gives way to
// the next seek. The source frames decoded last are kept too, so a step back among them needs
// no decoding; sources reach the compositor as their decoders made them.
// A new item or a redraw drops the kept pictures. The shown frame's source pictures are kept,
// so a redraw composes them again.
// The master clock is the sound output's played position when there is one, else the host clock
// through the scheduler: with no sound server, or one that goes away, play goes on silently on
// the host clock, logged once per player. Reverse play is refused.

#include "platform/core/Scheduler.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/PlaybackEngine.h"

#include <functional>
#include <memory>

namespace norvale::platform {

class CompositionPlayer final : public PlaybackEngine {
public:
    struct Options {
        int framesAhead = 6;                      // decoded frames waiting to show, at most
        int64_t displayIntervalNs = 4'000'000;    // how often the playhead looks for due frames
        // Makes the sound output for each stretch of play of an item with sound; without it
        // the player plays silently on the host clock.
        std::function<std::unique_ptr<AudioOutput>()> makeAudioOutput;
    };

    // `scheduler` runs the display ticks on the GUI thread (not owned; outlives the player).
    CompositionPlayer(Scheduler& scheduler, Options options);
    explicit CompositionPlayer(Scheduler& scheduler);
    ~CompositionPlayer() override;
    CompositionPlayer(const CompositionPlayer&) = delete;
    CompositionPlayer& operator=(const CompositionPlayer&) = delete;

    void setTimeObserver(TimeObserver observer) override;
    void setRateObserver(RateObserver observer) override;
    void setStatusObserver(StatusObserver observer) override;
    void setFrameSink(FrameSink sink) override;

    ItemId replaceCurrentItem(std::shared_ptr<const PlaybackItem> item) override;
    ItemId currentItem() const override;
    MediaTime currentTime() const override;
    float rate() const override;
    void setRate(float rate) override;
    void seek(const MediaTime& itemTime, std::function<void(bool finished)> completion) override;
    void step(int count) override;
    void redrawCurrentFrame() override;

    bool canPlayFastForward() const override { return true; }
    bool canPlayReverse() const override { return false; }
    bool canPlayFastReverse() const override { return false; }

    PlaybackStatistics statistics() const override;
    // The picture shown now; null before the first.
    PixelBuffer currentFrame() const;
    // Whether sound plays now and is the clock.
    bool isPlayingSound() const;

private:
    struct Private;
    const std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
