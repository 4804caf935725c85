/*
 * Builds errors from FFmpeg and errno codes, keeping the raw number beside the library's own text
 * for it, under a fixed domain name.
 */
#include "platform/media/MediaError.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cstring>

namespace norvale::platform {

MediaError MediaError::fromAVError(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return {QStringLiteral("FFmpeg"), averror, QString::fromUtf8(text)};
}

MediaError MediaError::fromErrno(int errnoValue) {
    return {QStringLiteral("POSIX"), errnoValue, QString::fromUtf8(std::strerror(errnoValue))};
}

}  // namespace norvale::platform
