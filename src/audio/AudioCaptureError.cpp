/*
 * Turns a capture error into what the user reads: what happened, why, and what to do next. Three
 * independent switches read the code; the numeric rate matters only for an unsupported format, and
 * the stored reason only when the start failed. The functions share no state. The first and last
 * switch list the codes without a default, so a compiler that warns about unhandled enum values
 * points at a newly added one, while the reason silently falls back to none.
 */
#include "audio/AudioCaptureError.h"

namespace norvale {

namespace {

// A rate always written with a fractional part: 48000.0, 44100.5.
QString decimalRate(double rate) {
    // Seventeen significant digits keep a double exact, and 'g' drops trailing zeros: 44100.5
    // stays "44100.5", but 48000 gives "48000" and still needs its fraction.
    QString text = QString::number(rate, 'g', 17);
    // An 'e' marks exponent form; 'n' and 'i' catch "nan" and "inf", which must not become
    // "nan.0".
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') && !text.contains(u'i')) {
        text += QStringLiteral(".0");
    }
    return text;
}

}  // namespace

QString description(const AudioCaptureError& error) {
    using Code = AudioCaptureError::Code;
    switch (error.code) {
    case Code::unsupportedFormat: return QStringLiteral("The microphone’s audio format isn’t supported.");
    case Code::couldNotStart:
    case Code::inputFormatChanged: return QStringLiteral("The microphone couldn’t start.");
    case Code::microphoneAccessDenied: return QStringLiteral("Norvale can’t use the microphone.");
    case Code::microphoneAccessNotDetermined:
        return QStringLiteral("Norvale hasn’t been allowed to use the microphone yet.");
    case Code::noMicrophone: return QStringLiteral("No microphone is connected.");
    }
    // Reached only when the code holds a value outside the enum.
    return {};
}

std::optional<QString> failureReason(const AudioCaptureError& error) {
    using Code = AudioCaptureError::Code;
    switch (error.code) {
    case Code::unsupportedFormat: return QStringLiteral("Sample rate ") + decimalRate(error.sampleRate) + QStringLiteral(" Hz.");
    // Passed on as it is, so an empty reason comes back as a present but empty text, not as none.
    case Code::couldNotStart: return error.reason;
    default: return std::nullopt;
    }
}

std::optional<QString> recoverySuggestion(const AudioCaptureError& error) {
    using Code = AudioCaptureError::Code;
    switch (error.code) {
    case Code::unsupportedFormat: return QStringLiteral("Choose another microphone.");
    case Code::couldNotStart:
    case Code::inputFormatChanged: return QStringLiteral("Choose another microphone, or try again.");
    case Code::microphoneAccessDenied:
        return QStringLiteral("Check that the sound server (PulseAudio or PipeWire) lets Norvale connect and record, and "
                              "that you have access to the sound devices (for example by joining the audio group), then "
                              "relaunch Norvale.");
    case Code::microphoneAccessNotDetermined: return QStringLiteral("Allow microphone access when Norvale asks.");
    case Code::noMicrophone: return QStringLiteral("Connect a microphone, or record without one.");
    }
    return std::nullopt;
}

}  // namespace norvale
