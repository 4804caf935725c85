#pragma once
// Why a camera node could not be opened, set up or read. The raw errno and its text are for the
// log line only.

#include <string>

namespace norvale::platform {

struct CameraDeviceError {
    enum class Code {
        notAuthorized,      // EACCES, EPERM: the user may not open the node
        busy,               // EBUSY: another consumer streams from it
        disconnected,       // ENODEV, ENOENT, ENXIO: the node went away
        io,                 // EIO and other runtime failures of a streaming node
        notACamera,         // the node has no video capture capability
        unsupportedFormat,  // the node refused the format or size asked for
        failed,             // anything else
    };
    Code code = Code::failed;
    int errorNumber = 0;
    std::string detail;   // for the log

    static CameraDeviceError fromErrno(int errorNumber, std::string detail);
    friend bool operator==(const CameraDeviceError& a, const CameraDeviceError& b) { return a.code == b.code; }
};

const char* codeName(CameraDeviceError::Code code);

}  // namespace norvale::platform
