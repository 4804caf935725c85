#pragma once
// What the take coordinator asks of the owner of the live microphone and camera, beyond what
// the take flow reads: run them for a take, follow the bar's device choices, fix the camera
// for the take. LiveInputs is the one implementation; tests of the coordinator put a fake in
// its place. GUI thread only.

#include "recording/LiveInputsProviding.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace norvale {

class LiveInputsControlling : public LiveInputsProviding {
public:
    virtual void activate() = 0;
    // Camera starts from now on wait until `released` completes: another consumer of the
    // camera (the settings window's preview) lets it go first.
    virtual void holdCameraUntil(QCoro::Task<> released) = 0;
    virtual void deactivate() = 0;
    virtual bool isActive() const = 0;
    // None: no microphone is wanted.
    virtual void selectMicrophone(const std::optional<QString>& deviceID) = 0;
    virtual void startCamera() = 0;
    virtual void stopCamera() = 0;
    virtual void switchToChosenCamera() = 0;
    virtual void setAllowsMicrophone(bool allows) = 0;
    virtual void setCameraLocked(bool locked) = 0;
    // Called after each change of the camera's state and after each device-list refresh.
    virtual void setOnCameraChange(std::function<void()> callback) = 0;
};

}  // namespace norvale
