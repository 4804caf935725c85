/*
 * Runs the microphone and camera while active, following the settings, device lists and device
 * events, and publishes the outcome to the control bar model. Each start or stop raises a
 * generation number; a coroutine compares its own number after waiting and drops a result that has
 * been overtaken. Shared outcomes mark when work has ended, so changes can queue behind a start
 * and callers can wait. Microphone calls go through a queue and listings through a thread, while
 * the state itself belongs to the GUI thread. activate() must run before settings or events have
 * any effect, and deactivate() undoes it.
 */
#include "app/LiveInputs.h"

#include "platform/core/CaptureDeviceNotifications.h"
#include "platform/core/Continuation.h"
#include "platform/core/Logger.h"

#include <algorithm>
#include <thread>

namespace norvale {

namespace {

using Key = AppSettings::Key;

// The settings whose change alters a running device. The two switches that enable the microphone
// and the camera are not among them, so flipping one does not reach apply() through the observer.
bool isInputKey(Key key) {
    switch (key) {
    case Key::microphoneDeviceID:
    case Key::voiceIsolationEnabled:
    case Key::voiceIsolationStrength:
    case Key::voiceIsolationModel:
    case Key::cameraDeviceID:
    case Key::centerStageEnabled: return true;
    default: return false;
    }
}

std::optional<QString> toQString(const std::optional<std::string>& s) {
    return s ? std::optional<QString>(QString::fromStdString(*s)) : std::nullopt;
}

// Whether the microphone finds a device to run on among `listed`: the chosen one, or else the
// system's default, which it falls back to.
bool listsUsableMicrophone(const std::vector<AudioInputDevice>& listed, const std::optional<std::string>& chosen) {
    // With nothing chosen, id is empty and matches no device, so the system default alone counts.
    // For example, with "usb" chosen and just "hdmi" listed, the answer is yes if "hdmi" is the
    // default and no otherwise.
    const std::optional<QString> id = toQString(chosen);
    return std::any_of(listed.begin(), listed.end(), [&](const AudioInputDevice& d) { return d.isSystemDefault || d.id == id; });
}

}  // namespace

std::shared_ptr<LiveInputs> LiveInputs::make(AppSettings& settings, Permissions& permissions, ControlBarModel& model, InputDevices devices,
                                             platform::NotificationCenter& center) {
    // The event loops are started here and not in the constructor, because they need a shared
    // pointer that owns the object, and none exists until construction has finished.
    std::shared_ptr<LiveInputs> inputs(new LiveInputs(settings, permissions, model, std::move(devices), center));
    if (inputs->m_devices.microphone) consumeMicrophoneEvents(inputs, inputs->m_devices.microphone->events());
    if (inputs->m_devices.camera) consumeCameraEvents(inputs, inputs->m_devices.camera->events());
    return inputs;
}

LiveInputs::LiveInputs(AppSettings& settings, Permissions& permissions, ControlBarModel& model, InputDevices devices,
                       platform::NotificationCenter& center)
    : m_settings(settings), m_permissions(permissions), m_model(model), m_devices(std::move(devices)), m_center(center),
      m_microphoneQueue(std::string(platform::kBundleIdentifier) + ".app.microphone") {}

// An observation still in place when the object goes without deactivate() is taken off the
// settings here.
LiveInputs::~LiveInputs() {
    if (m_settingsObservation) m_settings.removeObserver(*m_settingsObservation);
}

// One snapshot of all input settings, so a change is found by comparing two of them and not by
// tracking single keys.
LiveInputs::InputSettings LiveInputs::readSettings() const {
    InputSettings s;
    s.audio.deviceID = toQString(m_settings.microphoneDeviceID());
    s.audio.isolationEnabled = m_settings.voiceIsolationEnabled();
    s.audio.isolationStrength = m_settings.voiceIsolationStrength();
    s.audio.model = m_settings.voiceIsolationModel();
    s.camera.deviceID = m_settings.cameraDeviceID();
    s.camera.centerStage = m_settings.centerStageEnabled();
    return s;
}

void LiveInputs::activate() {
    NORVALE_ASSERT_MAIN_THREAD();
    // A second call while active changes nothing; it does not restart the devices.
    if (m_isActive) return;
    m_isActive = true;
    m_allowsMicrophone = true;
    m_isCameraLocked = false;
    m_model.setSelectedMicrophoneID(toQString(m_settings.microphoneDeviceID()));
    m_model.setSelectedCameraID(toQString(m_settings.cameraDeviceID()));
    refreshDeviceLists();
    // Recorded before the devices start, as the baseline for later changes. observeSettings() ends
    // with a comparison against it, which picks up a setting changed between this line and the
    // moment the observer is in place.
    m_appliedSettings = readSettings();
    if (m_settings.microphoneEnabled()) startMicrophone();
    if (m_settings.cameraEnabled()) startCamera();
    observeSettings();
    std::weak_ptr<LiveInputs> weak = weak_from_this();
    m_deviceObserver = std::make_unique<NotificationObserver>(
        std::vector<QString>{QString::fromLatin1(platform::kCaptureDevicesChangedNotification)}, nullptr, m_center,
        [weak](const platform::Notification&) {
            // Plugging a device in or out leads to a new listing, and publishing that listing is
            // what restarts a microphone or switches a camera.
            if (auto self = weak.lock()) self->refreshDeviceLists();
        });
}

void LiveInputs::deactivate() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_isActive) return;
    // Cleared before the devices stop, so events still on their way from them are ignored by the
    // handlers.
    m_isActive = false;
    if (m_settingsObservation) m_settings.removeObserver(*m_settingsObservation);
    m_settingsObservation.reset();
    m_deviceObserver.reset();
    stopMicrophone();
    stopCamera();
    // Otherwise the last noise reading would stay on show with no microphone behind it.
    m_model.setNoise(NoiseIndicator::clean());
}

// Keeps a slow device call off the caller's thread: the work runs on the queue and its return
// value resumes the waiting coroutine. If the continuation ends without a value, the caller gets
// couldNotStart, so it has a single failure path to handle.
QCoro::Task<LiveInputs::MicrophoneResult> LiveInputs::onMicrophoneQueue(std::function<MicrophoneResult()> work) {
    platform::Continuation<MicrophoneResult> done;
    m_microphoneQueue.async([work = std::move(work), done] { done.resume(work()); });
    std::optional<MicrophoneResult> result = co_await done;
    co_return result ? std::move(*result) : MicrophoneResult(platform::unexpected(AudioCaptureError::couldNotStart({})));
}

void LiveInputs::startMicrophone() {
    // All three are needed: this recording allows a microphone, access is granted and a device
    // object exists. Otherwise the reason is logged and the state stays as it was.
    if (m_allowsMicrophone && m_permissions.microphone() == Permissions::Status::granted && m_devices.microphone) {
        // A start numbered 5 followed by a stop makes the number 6; when start 5 reports back it
        // no longer matches, and its result is ignored.
        const uint64_t generation = ++m_microphoneGeneration;
        const AudioCaptureConfiguration configuration = readSettings().audio;
        m_microphoneState = State::starting;
        m_microphoneWork = std::make_shared<SharedOutcome<bool>>();
        // The count of published lists goes along as it stands now, so a failed start can tell
        // whether a newer list came out while it was running.
        runMicrophoneStart(shared_from_this(), generation, m_listsPublished, configuration, m_microphoneWork);
        return;
    }
    platform::logInfo(lcApp(), QStringLiteral("The microphone stays off: %1")
                                   .arg(m_allowsMicrophone ? QStringLiteral("no access") : QStringLiteral("this recording has none")));
}

// Takes the object as a shared pointer so that it survives the wait, even if all other owners let
// go meanwhile.
QCoro::Task<> LiveInputs::runMicrophoneStart(std::shared_ptr<LiveInputs> self, uint64_t generation, uint64_t listsPublished,
                                             AudioCaptureConfiguration configuration, Work done) {
    auto microphone = self->m_devices.microphone;
    // Named, not a temporary inside the co_await: the compiler mishandles such temporaries.
    std::function<MicrophoneResult()> work = [microphone, configuration] { return microphone->start(configuration); };
    const MicrophoneResult result = co_await self->onMicrophoneQueue(std::move(work));
    if (generation == self->m_microphoneGeneration) {
        if (result) {
            self->m_microphoneState = State::on;
            // Level readings come straight from the device object from here on; a failed start or
            // a stop sets them back to null.
            self->m_model.setLevels(microphone);
        } else {
            platform::logError(lcApp(), QStringLiteral("The microphone didn’t start: %1").arg(description(result.error())));
            self->m_microphoneState = State::failed;
            self->m_model.setLevels(nullptr);
            // A retry is worth making for this kind of failure alone, because a newly listed
            // device can cure it.
            self->m_microphoneFoundNoDevice = result.error().code == AudioCaptureError::Code::noMicrophone;
            // A list published while it started may show a device that arrived after it looked.
            if (self->m_listsPublished != listsPublished) self->retryMicrophone();
        }
    }
    // Set after a possible retry, which has by then put its own outcome in m_microphoneWork;
    // waitForPendingWork() relies on finding it there. It is set for an overtaken start too, or
    // those waiting on it would hang.
    done->set(true);
}

void LiveInputs::retryMicrophone() {
    // The microphone's own watch of the devices ends with a failed start; from here on the
    // device lists are what tells of a device it can run on.
    if (!m_isActive || !m_allowsMicrophone || m_microphoneState != State::failed || !m_microphoneFoundNoDevice ||
        !m_settings.microphoneEnabled())
        return;
    // Called after each published list, so this test keeps a list without a usable device from
    // setting off another start bound to fail.
    if (!listsUsableMicrophone(m_model.microphones(), m_settings.microphoneDeviceID())) return;
    platform::logInfo(lcApp(), QStringLiteral("A microphone is available; starting it again"));
    startMicrophone();
}

void LiveInputs::stopMicrophone() {
    // Raised first, so a start or update still waiting sees that it has been overtaken. The state
    // is off from this call on, although the device itself stops later on the queue.
    ++m_microphoneGeneration;
    m_microphoneState = State::off;
    m_lostMicrophoneID.reset();
    m_model.setLevels(nullptr);
    if (!m_devices.microphone) return;
    m_microphoneWork = std::make_shared<SharedOutcome<bool>>();
    runMicrophoneStop(shared_from_this(), m_microphoneWork);
}

QCoro::Task<> LiveInputs::runMicrophoneStop(std::shared_ptr<LiveInputs> self, Work done) {
    auto microphone = self->m_devices.microphone;
    // stop() has no result of its own, so an empty success is returned to fit the type the queue
    // helper expects.
    std::function<MicrophoneResult()> work = [microphone] {
        microphone->stop();
        return MicrophoneResult();
    };
    (void)co_await self->onMicrophoneQueue(std::move(work));
    done->set(true);
}

// Keeps the generation as it is, since an update belongs to the start it changes. The new outcome
// takes the place of the previous one, which the coroutine waits for, so updates form a chain.
void LiveInputs::updateMicrophone(const AudioCaptureConfiguration& configuration) {
    Work previous = m_microphoneWork;
    m_microphoneWork = std::make_shared<SharedOutcome<bool>>();
    runMicrophoneUpdate(shared_from_this(), m_microphoneGeneration, previous, configuration, m_microphoneWork);
}

QCoro::Task<> LiveInputs::runMicrophoneUpdate(std::shared_ptr<LiveInputs> self, uint64_t generation, Work previous,
                                              AudioCaptureConfiguration configuration, Work done) {
    // Waits for the start or update ahead of it. With changes A and then B in quick succession, B
    // is applied after A has finished, so the later choice wins.
    if (previous && !previous->peek()) {
        auto finished = previous->waiter();
        co_await finished;
    }
    // A stop or a new start during the wait makes this update pointless: a new start reads the
    // settings for itself.
    if (generation == self->m_microphoneGeneration) {
        auto microphone = self->m_devices.microphone;
        std::function<MicrophoneResult()> work = [microphone, configuration] { return microphone->update(configuration); };
        const MicrophoneResult result = co_await self->onMicrophoneQueue(std::move(work));
        // A failed change is logged and the state is left alone.
        if (!result) platform::logError(lcApp(), QStringLiteral("Couldn’t change the microphone: %1").arg(description(result.error())));
    }
    done->set(true);
}

void LiveInputs::setCameraState(State state) {
    // The callback runs on a real change of state, so setting the same state twice notifies once.
    if (m_cameraState == state) return;
    m_cameraState = state;
    if (m_onCameraChange) m_onCameraChange();
}

// Unlike the microphone, the camera's start is itself awaitable and does not go through the queue.
void LiveInputs::startCamera() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_permissions.camera() != Permissions::Status::granted || !m_devices.camera) {
        platform::logInfo(lcApp(), QStringLiteral("The camera stays off: no access"));
        return;
    }
    const uint64_t generation = ++m_cameraGeneration;
    const CameraRequest request = readSettings().camera;
    // Remembers what the camera was last asked for; apply() compares against this to decide
    // whether a switch is needed.
    m_cameraRequest = request;
    m_isWaitingForCamera = false;
    setCameraState(State::starting);
    m_cameraWork = std::make_shared<SharedOutcome<bool>>();
    runCameraStart(shared_from_this(), generation, request, m_cameraWork);
}

// Makes later camera starts wait until the given task has finished. A start that has already
// passed its check is not held, and a new call replaces the task waited for.
void LiveInputs::holdCameraUntil(QCoro::Task<> released) {
    NORVALE_ASSERT_MAIN_THREAD();
    m_cameraReleased = std::make_shared<SharedOutcome<bool>>();
    awaitRelease(std::move(released), m_cameraReleased);
}

QCoro::Task<> LiveInputs::awaitRelease(QCoro::Task<> released, Work done) {
    co_await std::move(released);
    done->set(true);
}

QCoro::Task<> LiveInputs::runCameraStart(std::shared_ptr<LiveInputs> self, uint64_t generation, CameraRequest request, Work done) {
    // Copied into a local, because holdCameraUntil() may replace the member during the wait.
    if (Work released = self->m_cameraReleased; released && !released->peek()) {
        auto waiter = released->waiter();
        co_await waiter;
        if (generation != self->m_cameraGeneration) {   // stopped or restarted meanwhile
            // Even an abandoned start has to mark its outcome, or a switch queued behind it would
            // wait for ever.
            done->set(true);
            co_return;
        }
    }
    const CameraCapturing::StartResult result = co_await self->m_devices.camera->start(request.deviceID, request.centerStage);
    if (generation == self->m_cameraGeneration) {
        if (result) {
            self->setCameraState(State::on);
        } else {
            platform::logError(lcApp(), QStringLiteral("The camera didn’t start: %1").arg(description(result.error())));
            self->setCameraState(State::failed);
        }
    }
    done->set(true);
}

void LiveInputs::stopCamera() {
    NORVALE_ASSERT_MAIN_THREAD();
    ++m_cameraGeneration;
    m_cameraWork.reset();   // left to finish; its result no longer counts
    m_cameraRequest.reset();
    m_cameraInUseID.reset();
    m_isWaitingForCamera = false;
    if (m_devices.camera) m_devices.camera->stop();
    // Comes last, so the change callback sees the request, the device in use and the waiting flag
    // already cleared.
    setCameraState(State::off);
}

// Like a microphone update, this keeps the generation and queues behind the work in progress. The
// request is recorded at once, so a repeated notification of the same settings finds nothing left
// to do.
void LiveInputs::switchCamera(const CameraRequest& request) {
    m_cameraRequest = request;
    Work previous = m_cameraWork;
    m_cameraWork = std::make_shared<SharedOutcome<bool>>();
    runCameraSwitch(shared_from_this(), m_cameraGeneration, previous, request, m_cameraWork);
}

QCoro::Task<> LiveInputs::runCameraSwitch(std::shared_ptr<LiveInputs> self, uint64_t generation, Work previous, CameraRequest request,
                                          Work done) {
    if (previous && !previous->peek()) {
        auto finished = previous->waiter();
        co_await finished;
    }
    // The state is checked after the wait because the start ahead may have failed, which leaves no
    // running camera to switch.
    if (generation == self->m_cameraGeneration && self->m_cameraState == State::on) {
        const CameraCapturing::StartResult result = co_await self->m_devices.camera->start(request.deviceID, request.centerStage);
        if (!result) platform::logError(lcApp(), QStringLiteral("Couldn’t switch the camera: %1").arg(description(result.error())));
    }
    done->set(true);
}

// Goes back to the chosen camera when it turns up in the list. For example, with "A" chosen and
// "B" in use, a list that contains "A" causes a switch. With no choice made, or "A" already in
// use, nothing happens, and a locked camera is left alone.
void LiveInputs::switchToChosenCamera() {
    if (!m_isActive || m_isCameraLocked || m_cameraState != State::on || !m_cameraInUseID) return;
    const std::optional<QString> chosen = toQString(m_settings.cameraDeviceID());
    if (!chosen || *chosen == *m_cameraInUseID) return;
    const auto& cameras = m_model.cameras();
    if (std::none_of(cameras.begin(), cameras.end(), [&](const CameraDevice& c) { return c.id == *chosen; })) return;
    platform::logInfo(lcApp(), QStringLiteral("Switching to the chosen camera"));
    switchCamera(readSettings().camera);
}

// An empty id means no microphone: the setting is turned off and the device stopped. A choice by
// hand also ends the story of a lost device, so its id and the warning about a switch are cleared
// first.
void LiveInputs::selectMicrophone(const std::optional<QString>& deviceID) {
    NORVALE_ASSERT_MAIN_THREAD();
    m_lostMicrophoneID.reset();
    m_model.resolveAll(RecorderWarning::Code::microphoneSwitched);
    if (!deviceID) {
        m_settings.setMicrophoneEnabled(false);
        stopMicrophone();
        return;
    }
    const auto& listed = m_model.microphones();
    const auto it = std::find_if(listed.begin(), listed.end(), [&](const AudioInputDevice& d) { return d.id == *deviceID; });
    // Picking the current default while no id is saved keeps it unsaved. If "built-in" is the
    // default and is picked, a later change of default is still followed; saving its id would pin
    // the microphone to it.
    const bool keepsFollowingDefault = it != listed.end() && it->isSystemDefault && !m_settings.microphoneDeviceID();
    if (!keepsFollowingDefault) m_settings.setMicrophoneDeviceID(deviceID->toStdString());
    // Reads the setting back, so in the case above the model keeps showing that the default is
    // followed.
    m_model.setSelectedMicrophoneID(toQString(m_settings.microphoneDeviceID()));
    m_settings.setMicrophoneEnabled(true);
    // A microphone that is starting or on is not started again: the saved id reaches it through
    // the settings observer as an update. One that is off or has failed gets no update, so it is
    // started here with the new settings.
    if (m_isActive && (m_microphoneState == State::off || m_microphoneState == State::failed)) startMicrophone();
}

void LiveInputs::refreshDeviceLists() {
    runDeviceListing(shared_from_this(), ++m_deviceListGeneration);
}

QCoro::Task<> LiveInputs::runDeviceListing(std::shared_ptr<LiveInputs> self, uint64_t generation) {
    using Lists = std::pair<std::vector<AudioInputDevice>, std::vector<CameraDevice>>;
    platform::Continuation<Lists> listed;
    ++self->m_listingsInFlight;
    // The device system may take its time: never on the GUI thread.
    std::thread([listMicrophones = self->m_devices.listMicrophones, listCameras = self->m_devices.listCameras, listed] {
        Lists lists;
        // A missing listing function leaves an empty list, which is published like a real one.
        if (listMicrophones) lists.first = listMicrophones();
        if (listCameras) lists.second = listCameras();
        listed.resume(std::move(lists));
    }).detach();
    std::optional<Lists> lists = co_await listed;
    --self->m_listingsInFlight;
    // With refreshes 7 and 8 both under way, the result of 7 is dropped even if it comes in last,
    // so an old list cannot replace a newer one.
    if (!lists || generation != self->m_deviceListGeneration) co_return;   // a newer refresh publishes
    self->m_model.setMicrophones(std::move(lists->first));
    self->m_model.setCameras(std::move(lists->second));
    // Counted before the retry, so a start made from this list carries the new count. Counted
    // after it, that start's failure would look as if a newer list had arrived and would try
    // again.
    ++self->m_listsPublished;
    self->retryMicrophone();
    // No camera is left although one was running. The state becomes failed, and the flag notes
    // that the capture may recover: the next deviceChanged event puts the state back to on without
    // a new start.
    if (self->m_model.cameras().empty() && self->m_cameraState == State::on) {
        self->m_isWaitingForCamera = true;
        self->setCameraState(State::failed);
    }
    self->switchToChosenCamera();
    // Called even when the state is unchanged, because the list of cameras itself may be
    // different.
    if (self->m_onCameraChange) self->m_onCameraChange();
}

void LiveInputs::observeSettings() {
    // Takes off an earlier observation first, so one change of a setting does not lead to two
    // calls of apply().
    if (m_settingsObservation) m_settings.removeObserver(*m_settingsObservation);
    std::weak_ptr<LiveInputs> weak = weak_from_this();
    m_settingsObservation = m_settings.addObserver([weak](Key key) {
        auto self = weak.lock();
        // Other settings change too, and keys that do not concern the inputs are skipped before a
        // snapshot is taken.
        if (!self || !self->m_isActive || !isInputKey(key)) return;
        self->apply(self->readSettings());
    });
    apply(readSettings());
}

void LiveInputs::apply(const InputSettings& settings) {
    // Without a baseline, before the first activation, there is nothing to compare with; equal
    // snapshots mean nothing to do.
    if (!m_appliedSettings || *m_appliedSettings == settings) return;
    const bool audioChanged = !(m_appliedSettings->audio == settings.audio);
    m_appliedSettings = settings;
    m_model.setSelectedMicrophoneID(settings.audio.deviceID);
    // A microphone that is off or failed needs no update, as its next start reads the settings
    // afresh.
    if (audioChanged && (m_microphoneState == State::starting || m_microphoneState == State::on)) updateMicrophone(settings.audio);
    // Compares with the camera's last request and not with the previous snapshot. A change put off
    // by the lock has already moved the snapshot on, while the request still shows what the camera
    // is really running with.
    if (m_cameraRequest && *m_cameraRequest == settings.camera) return;
    if (m_cameraState != State::starting && m_cameraState != State::on) return;
    if (m_isCameraLocked) {
        platform::logInfo(lcApp(), QStringLiteral("The camera change waits for the next recording"));
        return;
    }
    switchCamera(settings.camera);
}

void LiveInputs::handleMicrophoneEvent(const AudioCaptureEvent& event) {
    if (!m_isActive) return;
    using Kind = AudioCaptureEvent::Kind;
    switch (event.kind) {
    case Kind::noise: m_model.setNoise(event.noise); break;
    case Kind::deviceChanged:
        // An event without a device clears both the name and the id, so no stale microphone is
        // remembered.
        m_microphoneName = event.device ? std::optional<QString>(event.device->name) : std::nullopt;
        m_model.resolve(RecorderWarning::microphoneDisconnected());
        noteMicrophoneSwitch(event.device);
        m_microphoneID = event.device ? std::optional<QString>(event.device->id) : std::nullopt;
        // A change of device can also change which entry is the system default, so the lists are
        // read again.
        refreshDeviceLists();
        break;
    case Kind::bluetoothInput:
        // Cleared whatever name the warning carried, since the old one may be about a different
        // headset; a new one is raised if the event names a device.
        m_model.resolveAll(RecorderWarning::Code::bluetoothMicrophone);
        if (event.name) m_model.raise(RecorderWarning::bluetoothMicrophone(*event.name));
        break;
    case Kind::voiceIsolation:
        // The warning also goes when isolation is turned off in the settings: its absence no
        // longer matters to the user.
        if (event.isAvailable || !m_settings.voiceIsolationEnabled()) {
            m_model.resolve(RecorderWarning::voiceIsolationUnavailable());
        } else {
            platform::logError(lcApp(), QStringLiteral("Voice isolation isn’t available; the microphone records without it"));
            m_model.raise(RecorderWarning::voiceIsolationUnavailable());
        }
        break;
    case Kind::failed:
        platform::logError(lcApp(), QStringLiteral("The microphone failed: %1").arg(event.message));
        m_model.raise(RecorderWarning::microphoneDisconnected());
        break;
    case Kind::deviceLost:
        // Keeps the first device lost. If "A" is lost, then its replacement "B" too, the id stays
        // "A", so the return of "A" is what counts as being back to normal.
        if (!m_lostMicrophoneID) m_lostMicrophoneID = m_microphoneID;
        m_model.raise(RecorderWarning::microphoneDisconnected());
        refreshDeviceLists();
        break;
    }
}

void LiveInputs::noteMicrophoneSwitch(const std::optional<AudioInputDevice>& device) {
    m_model.resolveAll(RecorderWarning::Code::microphoneSwitched);
    // An ordinary change of device, with nothing lost before it, gives no warning.
    if (!m_lostMicrophoneID || !device) return;
    // With "A" lost, a move to "B" raises the warning and keeps "A" in mind; a move back to "A"
    // forgets the loss, and the warning has been cleared above.
    if (device->id != *m_lostMicrophoneID) m_model.raise(RecorderWarning::microphoneSwitched(device->name));
    else m_lostMicrophoneID.reset();
}

void LiveInputs::handleCameraEvent(const CameraCaptureEvent& event) {
    if (!m_isActive) return;
    switch (event.kind) {
    case CameraCaptureEvent::Kind::deviceChanged:
        if (!event.device) return;
        m_cameraName = event.device->name;
        m_cameraInUseID = event.device->id;
        m_model.setSelectedCameraID(event.device->id);
        m_model.resolve(RecorderWarning::cameraDisconnected());
        // Completes the recovery prepared by runDeviceListing(): a device reported while waiting
        // means the capture is running again.
        if (m_isWaitingForCamera) {
            m_isWaitingForCamera = false;
            setCameraState(State::on);
        }
        break;
    case CameraCaptureEvent::Kind::failed:
        platform::logError(lcApp(), QStringLiteral("The camera failed: %1").arg(event.message));
        m_model.raise(RecorderWarning::cameraDisconnected());
        // A failure that arrives after the camera was stopped must not turn off into failed.
        // Otherwise the waiting flag goes as well, so a later deviceChanged event does not bring
        // the state back to on.
        if (m_cameraState != State::off) {
            m_isWaitingForCamera = false;
            setCameraState(State::failed);
        }
        break;
    // A disconnection raises the warning and leaves the state alone; the state changes to failed
    // once a published list shows no cameras or a failed event comes.
    case CameraCaptureEvent::Kind::disconnected: m_model.raise(RecorderWarning::cameraDisconnected()); break;
    }
}

QCoro::Task<> LiveInputs::waitForPendingWork() {
    // A failed start may hand over to a new one as it ends: wait for that one too.
    for (Work microphone = m_microphoneWork; microphone && !microphone->peek(); microphone = m_microphoneWork) {
        auto finished = microphone->waiter();
        co_await finished;
    }
    if (Work camera = m_cameraWork; camera && !camera->peek()) {
        auto finished = camera->waiter();
        co_await finished;
    }
}

QCoro::Task<> LiveInputs::consumeMicrophoneEvents(std::weak_ptr<LiveInputs> self, platform::EventChannel<AudioCaptureEvent> events) {
    while (std::optional<AudioCaptureEvent> event = co_await events.next()) {
        // Locked for one event at a time and released before the next wait, so an idle loop does
        // not keep the object alive. The loop ends when the channel closes or the object has gone.
        auto inputs = self.lock();
        if (!inputs) co_return;
        inputs->handleMicrophoneEvent(*event);
    }
}

// Follows the same pattern as the microphone's loop, on a channel of its own, so a quiet camera
// does not hold up microphone events.
QCoro::Task<> LiveInputs::consumeCameraEvents(std::weak_ptr<LiveInputs> self, platform::EventChannel<CameraCaptureEvent> events) {
    while (std::optional<CameraCaptureEvent> event = co_await events.next()) {
        auto inputs = self.lock();
        if (!inputs) co_return;
        inputs->handleCameraEvent(*event);
    }
}

}  // namespace norvale
