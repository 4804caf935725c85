#pragma once
// One frame of a recording as a PNG still: composed by the still-frame compositor from the whole
// recording (nothing cut, so `time` is a source time), at the recording's content size, in sRGB,
// with the pixel density of the recorded display. A value; render() and save() do their work on
// the shared thread pool and resume on the GUI thread, the *Now forms block the calling thread.

#include "export/ExportFailure.h"
#include "platform/core/Continuation.h"
#include "platform/core/Expected.h"
#include "platform/core/MediaTime.h"
#include "session/RenderError.h"
#include "session/SessionMedia.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <filesystem>
#include <stop_token>

namespace norvale {

struct FrameExporter {
    SessionMedia media;
    platform::MediaTime time;      // in the recording's own timeline
    int64_t frameRate = 30;        // of the composition the frame is rendered through
    QString recordingName;         // the recording's display name

    using RenderResult = platform::Expected<QImage, ExportFailure>;
    using SaveResult = platform::Expected<void, RenderError>;

    // The frame whose display interval holds `time`. A stop of `stop` ends the wait with no value.
    platform::Continuation<RenderResult> render(std::stop_token stop = {}) const;
    // Encodes `image` and writes it to `file`, replacing what is there in one step.
    platform::Continuation<SaveResult> save(QImage image, std::filesystem::path file) const;

    // "<name> – <m.ss, or h.mm.ss from one hour on>.png": the recording's name through the file-name
    // rule (never a second path component, no control or bidirectional characters), cut on whole
    // characters so the whole stays within a file name's 255 bytes.
    QString suggestedFileName() const;

    // Blocking forms. A failure while `stop` is stopped is the cancellation.
    RenderResult renderNow(std::stop_token stop = {}) const;
    SaveResult saveNow(const QImage& image, const std::filesystem::path& file) const;

    // The PNG of `image` with `dotsPerInch` as its pixel density, or writeFailed.
    static platform::Expected<QByteArray, RenderError> encodePng(const QImage& image, double dotsPerInch);
    // 72 × the recorded display's pixels per point, at least 72.
    double dotsPerInch() const;

    friend bool operator==(const FrameExporter&, const FrameExporter&) = default;
};

}  // namespace norvale
