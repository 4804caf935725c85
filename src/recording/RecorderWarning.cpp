/*
 * Builds the chip text from the warning's code, inserting the device name only for the two
 * microphone codes that carry one: a name of "USB" gives "USB mic: lower quality" or "Switched to
 * USB".
 */
#include "recording/RecorderWarning.h"

namespace norvale {

QString RecorderWarning::message() const {
    switch (code) {
    case Code::bluetoothMicrophone: return name + QStringLiteral(" mic: lower quality");
    case Code::microphoneDisconnected: return QStringLiteral("Microphone disconnected");
    case Code::microphoneSwitched: return QStringLiteral("Switched to ") + name;
    case Code::cameraDisconnected: return QStringLiteral("Camera disconnected");
    case Code::audioNotRecording: return QStringLiteral("Audio isn’t being recorded");
    case Code::cameraNotRecording: return QStringLiteral("Camera isn’t being recorded");
    case Code::lowDiskSpace: return QStringLiteral("Low disk space");
    case Code::leftSpace: return QStringLiteral("You’ve left this Space. This part will be cut.");
    case Code::streamInterrupted: return QStringLiteral("Screen capture interrupted");
    case Code::voiceIsolationUnavailable: return QStringLiteral("Voice isolation isn’t available");
    }
    // Reached only by a value outside the enumerators. Without a default label, the compiler can
    // warn when a new code has no text.
    return {};
}

}  // namespace norvale
