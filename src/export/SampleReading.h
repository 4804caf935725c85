#pragma once
// What a sample feed pulls from: one output of a reader, with the reader's status, which
// decides how the feed ends. The export's video (composed pictures) and soundtrack (the
// rendered file) are read through it; tests put scripted sources behind it.

#include "platform/media/SampleBuffer.h"

#include <QString>

#include <optional>

namespace norvale {

class SampleReading {
public:
    enum class Status { unknown, reading, completed, failed, cancelled };
    virtual ~SampleReading() = default;

    // Begins reading; false (status failed) when the source cannot be opened.
    virtual bool startReading() = 0;
    // The next sample; none at the end, after a failure or once cancelled. On the feed's queue.
    virtual std::optional<platform::SampleBuffer> copyNextSampleBuffer() = 0;
    // Stops reading; a reader that is no longer reading stays as it is. Any thread.
    virtual void cancelReading() = 0;
    virtual Status status() const = 0;
    // The failure's detailed text, or none when there is none to give.
    virtual std::optional<QString> errorText() const = 0;
};

}  // namespace norvale
