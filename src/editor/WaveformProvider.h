#pragma once
// Reads the waveform of a take's audio movie: its first audio track decoded once, front to
// back, as interleaved float samples and reduced to peaks by a WaveformFeeder. Blocking work for
// a pool thread; a stop request ends the read before the next buffer.

#include "editor/WaveformPeaks.h"
#include "platform/core/Continuation.h"
#include "platform/core/Expected.h"

#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

namespace norvale {

namespace platform {
class Asset;
}

struct WaveformError {
    enum class Code {
        cancelled,         // the read was asked to stop
        unreadableAudio,   // "The audio couldn’t be read."
        readFailed,        // text: the reader's own error
    };
    Code code = Code::unreadableAudio;
    QString text;   // readFailed only
    friend bool operator==(const WaveformError&, const WaveformError&) = default;
};
QString description(const WaveformError& error);

class WaveformProvider {
public:
    WaveformProvider() = delete;

    // No peaks (and no error) when the asset has no audio track.
    using Result = platform::Expected<std::optional<WaveformPeaks>, WaveformError>;

    static Result peaks(const platform::Asset& asset, double peaksPerSecond, std::stop_token stop = {});
    // peaks() on a thread of the shared pool. A stop ends the wait at once with no value; the
    // read itself ends at its next buffer.
    static platform::Continuation<Result> peaksInBackground(std::shared_ptr<const platform::Asset> asset,
                                                            double peaksPerSecond, std::stop_token stop);
};

}  // namespace norvale
