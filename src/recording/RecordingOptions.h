#pragma once
// What one take records, fixed when the take flow builds it from the settings and what is live.

#include "session/BubbleStyle.h"

#include <cstdint>

namespace norvale {

struct RecordingOptions {
    int64_t frameRate = 60;         // of the screen stream and the screen movie
    bool showsCursor = true;        // drawn into the frames; also whether the watchdog can see the pointer move
    bool showsClicks = false;
    bool systemAudio = false;
    bool recordsCamera = false;     // true only when the flow hands a live camera over
    bool recordsMicrophone = false; // true only when the flow hands a live microphone over
    BubbleStyle bubbleStyle;        // the bubble's look and place as the take starts

    friend bool operator==(const RecordingOptions&, const RecordingOptions&) = default;
};

}  // namespace norvale
