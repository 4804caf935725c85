#pragma once
// What the take flow reads of the owner of the live microphone and camera: when their pending
// work has settled, whether each is on, the devices themselves and their names. GUI thread.

#include "recording/RecordingCamera.h"
#include "recording/RecordingMicrophone.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace norvale {

class LiveInputsProviding {
public:
    enum class State { off, starting, on, failed };

    virtual ~LiveInputsProviding() = default;
    // Resumes once the pending microphone work, then the pending camera work, have finished.
    virtual QCoro::Task<> waitForPendingWork() = 0;
    virtual State microphoneState() const = 0;
    virtual State cameraState() const = 0;
    virtual std::shared_ptr<RecordingMicrophone> microphone() const = 0;
    virtual std::shared_ptr<RecordingCamera> camera() const = 0;
    virtual std::optional<QString> microphoneName() const = 0;
    virtual std::optional<QString> cameraName() const = 0;
};

}  // namespace norvale
