#pragma once
// Why the live microphone could not start or run, with the texts the user sees.

#include <QString>

#include <optional>

namespace norvale {

struct AudioCaptureError {
    enum class Code {
        unsupportedFormat,
        couldNotStart,
        microphoneAccessDenied,
        microphoneAccessNotDetermined,
        noMicrophone,
        inputFormatChanged,
    };
    Code code = Code::couldNotStart;
    double sampleRate = 0;   // unsupportedFormat only
    QString reason;          // couldNotStart only

    static AudioCaptureError unsupportedFormat(double rate) { return {Code::unsupportedFormat, rate, {}}; }
    static AudioCaptureError couldNotStart(QString why) { return {Code::couldNotStart, 0, std::move(why)}; }

    friend bool operator==(const AudioCaptureError&, const AudioCaptureError&) = default;
};

QString description(const AudioCaptureError& error);
std::optional<QString> failureReason(const AudioCaptureError& error);
std::optional<QString> recoverySuggestion(const AudioCaptureError& error);

}  // namespace norvale
