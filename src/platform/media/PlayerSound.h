#pragma once
// The sound of a playing item: a sound queue reads the composition's audio from an item time
// (volume ramps applied), puts it through one more tempo change for a shuttle rate other than 1,
// and keeps a short buffer ahead of an audio output that pulls from it on its own thread. The
// output's played position gives the item time being heard: the player's master clock.
// Made and dropped on the GUI thread for each stretch of play.

#include "platform/media/AudioOutput.h"
#include "platform/media/PlaybackEngine.h"

#include <memory>
#include <optional>
#include <string>

namespace norvale::platform {

class PlayerSound {
public:
    // Starts `output` playing the item's sound from `at` at `rate` (above 0); the output's
    // error text when it cannot play.
    static Expected<std::unique_ptr<PlayerSound>, std::string> start(std::shared_ptr<const PlaybackItem> item,
                                                                      const MediaTime& at, float rate,
                                                                      std::unique_ptr<AudioOutput> output);
    ~PlayerSound();
    PlayerSound(const PlayerSound&) = delete;
    PlayerSound& operator=(const PlayerSound&) = delete;

    // The item time heard now; none until the output reports a position.
    std::optional<MediaTime> heardTime() const;
    // The output reported a position before and can no longer (its server went away).
    bool isLost() const;
    // Frames the output played as silence because nothing was ready yet.
    int64_t gapFrames() const;

private:
    struct Private;
    explicit PlayerSound(std::unique_ptr<Private> d);
    const std::unique_ptr<Private> d;
};

}  // namespace norvale::platform
