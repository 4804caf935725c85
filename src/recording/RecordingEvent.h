#pragma once
// What a recording session reports, asynchronously, to whoever runs the take: warnings that
// begin and end to stand, and stops that the engine decided on by itself.

#include "recording/RecorderWarning.h"
#include "session/StopReason.h"

#include <variant>

namespace norvale {

struct RecordingEvent {
    struct Warning {
        RecorderWarning warning;
    };
    struct WarningResolved {
        RecorderWarning warning;
    };
    // The engine ended the take (not at the user's request); the coordinator must finish it.
    struct Stopped {
        StopReason reason;
    };

    std::variant<Warning, WarningResolved, Stopped> value;

    static RecordingEvent warning(RecorderWarning w) { return {Warning{std::move(w)}}; }
    static RecordingEvent warningResolved(RecorderWarning w) { return {WarningResolved{std::move(w)}}; }
    static RecordingEvent stopped(StopReason r) { return {Stopped{std::move(r)}}; }
};

}  // namespace norvale
