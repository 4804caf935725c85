#pragma once
// The editor model's view of its preview player: it hands over edits and the render size,
// drives the transport, and hears the playhead (source time), the rate and the preview's state
// through three callbacks, all on the GUI thread.

#include "editor/PreviewState.h"
#include "platform/core/Geometry.h"
#include "platform/core/MediaTime.h"

#include <functional>

namespace norvale {

struct EditDecisionList;

namespace platform {
class PlaybackEngine;
}

class PreviewPlayback {
public:
    virtual ~PreviewPlayback() = default;

    // The player the preview area shows.
    virtual platform::PlaybackEngine& engine() = 0;

    std::function<void(const platform::MediaTime& sourceTime)> onTimeChange;
    std::function<void(float rate)> onRateChange;
    std::function<void(const PreviewState& state)> onStateChange;
    // True from the moment an item built for changed edits or a new size replaces the shown one
    // until the frame at the playhead is shown on it (false again when that item fails or the
    // playback is invalidated). Meanwhile the player shows the new item's start, which a view
    // keeps off the screen by holding on to its last picture.
    std::function<void(bool settling)> onPictureSettling;

    virtual void update(const EditDecisionList& edits) = 0;
    virtual void setRenderSize(const platform::Size& size) = 0;
    virtual void seek(const platform::MediaTime& sourceTime) = 0;
    virtual void setRate(float rate) = 0;
    virtual bool canPlay(float rate) const = 0;
    virtual void step(int count) = 0;
    virtual void redrawCurrentFrame() = 0;
    virtual void invalidate() = 0;
};

}  // namespace norvale
