/*
 * Builds four separate serial queues, labelled with the bundle identifier plus ".capture." and a
 * name, so tasks keep their order within a queue but not across queues.
 */
#include "recording/CaptureQueues.h"

#include "platform/core/Logger.h"

#include <string>

namespace norvale {

CaptureQueues CaptureQueues::make() {
    auto queue = [](const char* name) {
        return std::make_shared<platform::SerialQueue>(std::string(platform::kBundleIdentifier) + ".capture." + name);
    };
    CaptureQueues queues;
    queues.screen = queue("screen");
    queues.audio = queue("audio");
    queues.camera = queue("camera");
    queues.control = queue("control");
    return queues;
}

}  // namespace norvale
