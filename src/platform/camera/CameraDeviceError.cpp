/*
 * Sorts errno values into a few causes and gives each cause a printable name.
 */
#include "platform/camera/CameraDeviceError.h"

#include <cerrno>
#include <cstring>

namespace norvale::platform {

CameraDeviceError CameraDeviceError::fromErrno(int errorNumber, std::string detail) {
    // Values not listed stay `failed`, EINVAL for one. `notACamera` and `unsupportedFormat` do not
    // come from here, so code that means them must set them itself.
    Code code = Code::failed;
    switch (errorNumber) {
    case EACCES:
    case EPERM: code = Code::notAuthorized; break;
    case EBUSY: code = Code::busy; break;
    case ENODEV:
    case ENOENT:
    case ENXIO: code = Code::disconnected; break;
    case EIO:
    case EPIPE:
    case ETIMEDOUT: code = Code::io; break;
    default: break;
    }
    // "open" with EBUSY becomes "open: Device or resource busy" on Linux; with 0 the detail stays
    // as passed.
    if (errorNumber != 0) detail += std::string(": ") + std::strerror(errorNumber);
    return {code, errorNumber, std::move(detail)};
}

const char* codeName(CameraDeviceError::Code code) {
    switch (code) {
    case CameraDeviceError::Code::notAuthorized: return "notAuthorized";
    case CameraDeviceError::Code::busy: return "busy";
    case CameraDeviceError::Code::disconnected: return "disconnected";
    case CameraDeviceError::Code::io: return "io";
    case CameraDeviceError::Code::notACamera: return "notACamera";
    case CameraDeviceError::Code::unsupportedFormat: return "unsupportedFormat";
    case CameraDeviceError::Code::failed: return "failed";
    }
    return "failed";
}

}  // namespace norvale::platform
