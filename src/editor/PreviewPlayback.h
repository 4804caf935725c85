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
