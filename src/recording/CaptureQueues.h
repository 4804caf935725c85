#pragma once
// The four serial queues of one take, made together by the session and shared with the screen
// capture, so that frames and system audio reach their lanes without changing threads:
// `screen` (screen frames and the screen lane), `audio` (system audio and the audio lane),
// `camera` (the camera lane) and `control` (stream control and the capture watchdog).

#include "platform/core/SerialQueue.h"

#include <memory>

namespace norvale {

struct CaptureQueues {
    std::shared_ptr<platform::SerialQueue> screen;
    std::shared_ptr<platform::SerialQueue> audio;
    std::shared_ptr<platform::SerialQueue> camera;
    std::shared_ptr<platform::SerialQueue> control;

    // New queues labelled with the bundle identifier and ".capture.<name>", made in the order
    // screen, audio, camera, control.
    static CaptureQueues make();

    friend bool operator==(const CaptureQueues&, const CaptureQueues&) = default;
};

}  // namespace norvale
