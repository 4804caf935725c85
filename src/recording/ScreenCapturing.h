#pragma once
// How a take drives its screen capture: start into an output, stop for good, replace the
// stream, and re-apply the content filter so that windows we opened since stay out of the
// picture. The asynchronous operations resume their caller on the GUI thread.

#include "platform/core/Expected.h"
#include "recording/ScreenCaptureOutput.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace norvale {

class ScreenCapturing {
public:
    // Why a stream could not start.
    struct Error {
        enum class Code {
            userDeclined,        // the user refused screen recording
            sourceUnavailable,   // the display or window is gone
            failed,              // anything else
        };
        Code code = Code::failed;
        QString description;   // the platform's own text
        friend bool operator==(const Error&, const Error&) = default;
    };
    using Result = platform::Expected<void, Error>;

    virtual ~ScreenCapturing() = default;

    // Starts the stream; from then on frames and system audio go to `output`.
    virtual QCoro::Task<Result> start(std::weak_ptr<ScreenCaptureOutput> output) = 0;
    // Ends the stream for good. May be called when it never started or already ended.
    virtual QCoro::Task<> stop() = 0;
    // Replaces the running stream by a new one with the same filter and settings.
    virtual QCoro::Task<Result> restart() = 0;
    // Re-applies the unchanged content filter to the running stream; returns at once.
    virtual void reapplyContentFilter() = 0;
};

}  // namespace norvale
