#pragma once
// Non-fatal problems of a running take, shown as chips on the control bar while the take goes
// on. The recording session keeps the warnings that currently stand in a set.

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <functional>

namespace norvale {

struct RecorderWarning {
    enum class Code {
        bluetoothMicrophone,
        microphoneDisconnected,
        microphoneSwitched,
        cameraDisconnected,
        audioNotRecording,
        cameraNotRecording,
        lowDiskSpace,
        leftSpace,
        streamInterrupted,
        voiceIsolationUnavailable,
    };

    Code code = Code::streamInterrupted;
    QString name;   // the device's name; bluetoothMicrophone and microphoneSwitched only

    static RecorderWarning bluetoothMicrophone(QString name) { return {Code::bluetoothMicrophone, std::move(name)}; }
    static RecorderWarning microphoneDisconnected() { return {Code::microphoneDisconnected, {}}; }
    static RecorderWarning microphoneSwitched(QString name) { return {Code::microphoneSwitched, std::move(name)}; }
    static RecorderWarning cameraDisconnected() { return {Code::cameraDisconnected, {}}; }
    static RecorderWarning audioNotRecording() { return {Code::audioNotRecording, {}}; }
    static RecorderWarning cameraNotRecording() { return {Code::cameraNotRecording, {}}; }
    static RecorderWarning lowDiskSpace() { return {Code::lowDiskSpace, {}}; }
    static RecorderWarning leftSpace() { return {Code::leftSpace, {}}; }
    static RecorderWarning streamInterrupted() { return {Code::streamInterrupted, {}}; }
    static RecorderWarning voiceIsolationUnavailable() { return {Code::voiceIsolationUnavailable, {}}; }

    bool hasName() const { return code == Code::bluetoothMicrophone || code == Code::microphoneSwitched; }

    // The chip text; the session also logs it when the warning is raised.
    QString message() const;

    // Warnings for two different microphones are two warnings.
    friend bool operator==(const RecorderWarning& a, const RecorderWarning& b) {
        return a.code == b.code && (!a.hasName() || a.name == b.name);
    }
};

}  // namespace norvale

template <>
struct std::hash<norvale::RecorderWarning> {
    size_t operator()(const norvale::RecorderWarning& w) const {
        const size_t h = std::hash<int>{}(static_cast<int>(w.code));
        return w.hasName() ? h ^ (qHash(w.name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)) : h;
    }
};
