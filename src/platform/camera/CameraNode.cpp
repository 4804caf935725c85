/*
 * Unpacks a pixel format code into its four characters, lowest byte first, and tells whether a
 * code is one of the four the decoder takes.
 */
#include "platform/camera/CameraNode.h"

namespace norvale::platform {

std::string fourccText(uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[static_cast<size_t>(i)] = static_cast<char>((code >> (8 * i)) & 0xff);
    return text;
}

bool isDecodable(uint32_t pixelFormat) {
    return pixelFormat == kPixelFormatNV12 || pixelFormat == kPixelFormatYU12 || pixelFormat == kPixelFormatYUYV ||
           pixelFormat == kPixelFormatMJPEG;
}

}  // namespace norvale::platform
