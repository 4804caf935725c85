#pragma once
// What a take needs of the live microphone: its processing latency, a sink to deliver to, and a
// drain at the stop.

#include "platform/core/MediaTime.h"
#include "recording/AudioRecordingSink.h"

#include <memory>

namespace norvale {

class RecordingMicrophone {
public:
    virtual ~RecordingMicrophone() = default;
    // The processing path's latency, nanoseconds as a media time with timescale 1e9.
    virtual platform::MediaTime latency() const = 0;
    // Runs on the processing queue while the caller waits. Attaching reports the current noise
    // state to the new sink before returning; after a detach nothing reaches the old sink.
    // Must never wait for a lock of the sink's owner: callers may hold theirs.
    virtual void setSink(std::shared_ptr<AudioRecordingSink> sink) = 0;
    // Pushes every chunk still waiting through processing into the sink; synchronous.
    virtual void drain() = 0;
};

}  // namespace norvale
