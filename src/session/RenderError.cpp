/*
 * Sorts write errors into a full disk or a general failure and gives each error code its user
 * text. fromWriteError picks the code and, for a general failure, the detail to carry. description
 * then yields a fixed sentence for the code, and failureReason returns the carried detail where
 * hasDetail allows it.
 */
#include "session/RenderError.h"

#include "platform/media/MediaError.h"

#include <cerrno>

namespace norvale {

namespace {

// FFmpeg's AVERROR(e) is -e on every POSIX system; written out so no FFmpeg header leaves the
// platform layer.
constexpr int averror(int posixError) { return -posixError; }

// The sign depends on the domain: on Linux, where ENOSPC is 28, a full disk is 28 under "POSIX"
// but -28 under "FFmpeg". Other domains do not match, even with the same number.
bool isOutOfSpace(const platform::MediaError& error) {
    if (error.domain == QLatin1String("POSIX")) return error.code == ENOSPC || error.code == EDQUOT;
    if (error.domain == QLatin1String("FFmpeg")) return error.code == averror(ENOSPC) || error.code == averror(EDQUOT);
    return false;
}

}  // namespace

RenderError RenderError::fromWriteError(const std::optional<platform::MediaError>& error) {
    if (!error) return writeFailed(QStringLiteral("Unknown error"));
    // Tested before the general case, so a full disk gets its own advice to the user; the detailed
    // text is dropped.
    if (isOutOfSpace(*error)) return diskFull();
    return writeFailed(error->detailedText());
}

bool hasDetail(RenderError::Code code) {
    // There is no default label, so a compiler can warn when a new code is missing here; the
    // return after the switch covers values outside the enum.
    switch (code) {
    case RenderError::Code::cannotCreateOutput:
    case RenderError::Code::readFailed:
    case RenderError::Code::writeFailed:
    case RenderError::Code::audioFailed: return true;
    case RenderError::Code::screenMissing:
    case RenderError::Code::nothingKept:
    case RenderError::Code::graphicsUnavailable:
    case RenderError::Code::destinationUnavailable:
    case RenderError::Code::diskFull: return false;
    }
    return false;
}

QString description(const RenderError& error) {
    switch (error.code) {
    case RenderError::Code::cannotCreateOutput: return QStringLiteral("The export couldn’t be started.");
    case RenderError::Code::readFailed: return QStringLiteral("Part of the recording couldn’t be read.");
    case RenderError::Code::writeFailed: return QStringLiteral("The exported file couldn’t be written.");
    case RenderError::Code::audioFailed: return QStringLiteral("The audio couldn’t be prepared for export.");
    case RenderError::Code::screenMissing: return QStringLiteral("The screen recording is missing or damaged.");
    case RenderError::Code::nothingKept:
        return QStringLiteral("Everything has been cut. Restore part of the recording to play or export it.");
    case RenderError::Code::graphicsUnavailable: return QStringLiteral("This computer can’t render video right now.");
    case RenderError::Code::destinationUnavailable:
        return QStringLiteral("The export folder isn’t available. Choose another folder and try again.");
    case RenderError::Code::diskFull:
        return QStringLiteral("There isn’t enough disk space to export. Free up some space and try again.");
    }
    return {};
}

std::optional<QString> failureReason(const RenderError& error) {
    // An empty text is still returned as a reason; nullopt is kept for codes without a detail.
    if (hasDetail(error.code)) return error.text;
    return std::nullopt;
}

}  // namespace norvale
