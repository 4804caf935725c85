// What ties the take to what the user sees and touches: the callbacks installed at start, the
// control bar's options, the bubble's reports, the picker's selection while picking, and the
// outline around a recorded region or window.

#include "app/AppCoordinator.h"

#include "platform/core/SerialQueue.h"

#include <cmath>

namespace norvale {

namespace {

// Absorbs rounding: a zoom of 1.00005 still counts as unframed, while 1.0002 counts as reframed.
constexpr double kFramingTolerance = 0.0001;

}  // namespace

bool AppCoordinator::isReframed(const BubbleFraming& framing) {
    return std::abs(framing.zoom - 1) > kFramingTolerance || std::abs(framing.center.x - 0.5) > kFramingTolerance ||
           std::abs(framing.center.y - 0.5) > kFramingTolerance;
}

// Runs separately from the constructor because weak_from_this() gives an empty pointer until a
// shared_ptr owns the object. The callbacks hold the coordinator weakly, so they don't keep it
// alive and do nothing once it is gone.
void AppCoordinator::start() {
    NORVALE_ASSERT_MAIN_THREAD();
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    // Calls `f` on the coordinator while it exists.
    auto guarded = [weak](auto f) {
        return [weak, f](auto&&... args) {
            if (const auto self = weak.lock()) f(*self, std::forward<decltype(args)>(args)...);
        };
    };

    // Written out instead of using guarded(), whose wrapper returns nothing: this one has to
    // answer. With the coordinator gone the answer is no.
    m_env.windows->setMayPreviewCamera([weak] {
        const auto self = weak.lock();
        return self && self->currentState() == State::idle;
    });
    m_pickerModel.confirm = guarded([](AppCoordinator& c) { c.startTake(); });
    m_pickerModel.cancel = guarded([](AppCoordinator& c) { c.cancel(); });
    m_env.countdown->onTick = guarded([](AppCoordinator& c, int64_t remaining) {
        // A tick that arrives after the countdown was left is dropped; otherwise it would put the
        // control bar back into its countdown phase.
        if (c.currentState() == State::countdown) c.m_controlBarModel.setPhase(ControlBarPhase::countdown(static_cast<int>(remaining)));
    });
    m_env.bubble->onChange = guarded([](AppCoordinator& c, const BubbleSnapshot& s) { c.bubbleChanged(s); });
    m_env.bubble->onCaptureRectChange = guarded([](AppCoordinator& c, const platform::Rect& r) { c.captureAreaChanged(r); });
    m_env.bubble->onCaptureVisibilityChange = guarded([](AppCoordinator& c, bool onScreen) { c.captureVisibilityChanged(onScreen); });
    m_env.bubble->onFrameChange = guarded(
        [](AppCoordinator& c, const std::optional<platform::Rect>& frame) { c.m_env.controlBar->setBubbleFrame(frame); });
    m_env.inputs->setOnCameraChange(guarded([](AppCoordinator& c) { c.cameraChanged(); }));
    m_controlBarModel.setActions(makeActions());
}

// Builds the bar's buttons as weak callbacks, like those in start(). Most of them pass straight to
// a method that checks the state itself, so a late click in the wrong state has no effect there.
ControlBarActions AppCoordinator::makeActions() {
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    auto guarded = [weak](auto f) {
        return [weak, f](auto&&... args) {
            if (const auto self = weak.lock()) f(*self, std::forward<decltype(args)>(args)...);
        };
    };
    ControlBarActions actions;
    actions.record = guarded([](AppCoordinator& c) { c.startTake(); });
    actions.stop = guarded([](AppCoordinator& c) {
        if (c.currentState() == State::recording && c.m_flow) c.stopRecording(c.m_flow, StopReason::user(), true);
    });
    actions.pause = guarded([](AppCoordinator& c) { c.pause(); });
    actions.resume = guarded([](AppCoordinator& c) { c.resume(); });
    actions.cancel = guarded([](AppCoordinator& c) { c.cancel(); });
    actions.discard = guarded([](AppCoordinator& c) { c.discard(); });
    actions.toggleCamera = guarded([](AppCoordinator& c) { c.toggleCamera(); });
    actions.setSystemAudio = guarded([](AppCoordinator& c, bool on) { c.setSystemAudio(on); });
    actions.selectMicrophone = guarded([](AppCoordinator& c, std::optional<QString> id) { c.selectMicrophone(id); });
    actions.selectCamera = guarded([](AppCoordinator& c, std::optional<QString> id) { c.selectCamera(id); });
    actions.setBubbleSize = guarded([](AppCoordinator& c, BubbleSizePreset preset) { c.setBubbleSize(preset); });
    actions.resetCameraFraming = guarded([](AppCoordinator& c) { c.resetCameraFraming(); });
    // This desktop has no panel of camera effects to open.
    actions.showVideoEffects = [] {};
    actions.showVoiceIsolation = guarded([](AppCoordinator& c) { c.showSettings(SettingsPane::audio); });
    actions.openSettings = guarded([](AppCoordinator& c) { c.showSettings(std::nullopt); });
    return actions;
}

// Brings the control bar and the bubble in line with the live camera. Called when the inputs
// report a change, and directly after the code here has started or stopped the camera or opened
// the picker.
void AppCoordinator::cameraChanged() {
    switch (currentState()) {
    case State::picking:
        m_controlBarModel.setCameraAvailable(!m_controlBarModel.cameras().empty());
        // A camera that is still starting already counts as visible on the bar, so the button
        // answers at once. The bubble waits for the on state: with starting, the button shows on
        // and the bubble stays hidden.
        m_controlBarModel.setCameraVisible(m_env.inputs->cameraState() == LiveInputsProviding::State::starting ||
                                           m_env.inputs->cameraState() == LiveInputsProviding::State::on);
        setBubbleShown(m_env.inputs->cameraState() == LiveInputsProviding::State::on);
        break;
    case State::countdown:
        // Until the take's options are known the bubble follows the live camera. After that they
        // decide, and startRecording() applies them.
        if (!m_flow || !m_flow->options()) setBubbleShown(m_env.inputs->cameraState() == LiveInputsProviding::State::on);
        break;
    default: break;
    }
}

// Drops an earlier connection first, so that calling this again doesn't leave two handlers running
// for one change.
void AppCoordinator::observeSelection() {
    stopObservingSelection();
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    // The selection as it changes: the bubble keeps inside the chosen area while picking; the
    // first change in any other state ends the observation.
    m_selectionObservation = QObject::connect(&m_pickerModel, &PickerModel::selectionChanged, &m_pickerModel, [weak] {
        const auto self = weak.lock();
        if (!self) return;
        if (self->currentState() != State::picking) {
            self->stopObservingSelection();
            return;
        }
        const auto& selection = self->m_pickerModel.selection();
        self->m_env.bubble->setContentRect(selection ? std::optional<platform::Rect>(selection->screenRect) : std::nullopt);
    });
    // The signal reports changes only, so a selection that is already there has to be passed on
    // once by hand.
    const auto& selection = m_pickerModel.selection();
    m_env.bubble->setContentRect(selection ? std::optional<platform::Rect>(selection->screenRect) : std::nullopt);
}

// Can be called without an observation running: disconnecting an empty connection has no effect.
// That is why tearDownTake() calls it unconditionally, even though startTake() has already done
// so.
void AppCoordinator::stopObservingSelection() {
    QObject::disconnect(m_selectionObservation);
    m_selectionObservation = {};
}

// Passes on real changes only, so callers can repeat the state they want. The argument to show()
// comes from the control bar's phase, not from the coordinator's state, so the phase has to be set
// before this is called, as beginPicking() and startRecording() do.
void AppCoordinator::setBubbleShown(bool shown) {
    if (shown == m_isBubbleShown) return;
    m_isBubbleShown = shown;
    if (shown) {
        m_env.bubble->show(m_controlBarModel.phase().state == ControlBarPhase::Case::picking);
    } else {
        m_env.bubble->hide();
    }
}

// Keeps the bar's size and reset button in step with the bubble in every state, but records the
// change only when a take has a session to receive it.
void AppCoordinator::bubbleChanged(const BubbleSnapshot& snapshot) {
    m_controlBarModel.setBubbleSizePreset(bubbleSizePresetMatching(snapshot.size));
    m_controlBarModel.setCanResetCameraFraming(isReframed(snapshot.framing));
    if ((currentState() == State::countdown || currentState() == State::recording) && m_flow && m_flow->session()) {
        m_flow->session()->recordBubble(snapshot);
    }
}

// The area can move during a take, for example with a followed window. The session, the control
// bar and the outline all get the same rectangle, so that they stay together.
void AppCoordinator::captureAreaChanged(const platform::Rect& rect) {
    if (m_flow && m_flow->session()) m_flow->session()->updateScreenRect(rect);
    m_env.controlBar->update(rect);
    updateOutlineArea(rect);
}

// The value is kept even while the outline is switched off, so that updateOutline() can apply it
// if the setting is turned on later in the take.
void AppCoordinator::captureVisibilityChanged(bool onScreen) {
    if (!m_outlineTake) return;
    m_outlineTake->isAreaOnScreen = onScreen;
    if (m_outlineTake->isShown) m_env.outline->setAreaOnScreen(onScreen);
}

// Displays and spaces return early and get no outline. For a region or window m_outlineTake is set
// for the whole take, whether or not the outline is visible, and the setting is watched so that it
// can be switched during the take.
void AppCoordinator::beginOutline(const CaptureSelection& selection) {
    RecordingOutline::Shape shape;
    switch (selection.source.kind()) {
    case CaptureSource::Kind::region: shape = RecordingOutline::Shape::region; break;
    case CaptureSource::Kind::window: shape = RecordingOutline::Shape::window; break;
    default: return;
    }
    // The area starts as on screen and the outline as not shown. With the setting on,
    // updateOutline() then sees true against false and shows it; with the setting off the two
    // already agree and nothing happens.
    m_outlineTake = OutlineTake{shape, selection.screenRect, true, false};
    updateOutline();
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    m_outlineSettingObservation = m_settings.addObserver([weak](AppSettings::Key key) {
        if (key != AppSettings::Key::showsRecordingOutline) return;
        if (const auto self = weak.lock()) self->updateOutline();
    });
}

// The countdown is checked first because the paused flag has a meaning only once the take is
// recording. Outside the countdown the answer is paused or recording.
RecordingOutline::Phase AppCoordinator::outlinePhase() const {
    if (currentState() == State::countdown) return RecordingOutline::Phase::countdown;
    return m_controlBarModel.isPaused() ? RecordingOutline::Phase::paused : RecordingOutline::Phase::recording;
}

// Acts only when the setting and what is shown differ, so it can be called repeatedly without
// showing or hiding the outline twice.
void AppCoordinator::updateOutline() {
    if (!m_outlineTake || m_settings.showsRecordingOutline() == m_outlineTake->isShown) return;
    m_outlineTake->isShown = m_settings.showsRecordingOutline();
    if (m_outlineTake->isShown) {
        m_env.outline->show(m_outlineTake->area, m_outlineTake->shape, outlinePhase());
        // show() isn't told whether the area is on screen, so an area that is off screen has to be
        // reported right after it.
        if (!m_outlineTake->isAreaOnScreen) m_env.outline->setAreaOnScreen(false);
        // The outline has just appeared during a take, so the filter is applied again with it in
        // place.
        reapplyContentFilter();
    } else {
        m_env.outline->hide();
    }
}

void AppCoordinator::updateOutlinePhase() {
    if (m_outlineTake && m_outlineTake->isShown) m_env.outline->setPhase(outlinePhase());
}

// The new area is remembered while the outline is hidden too; otherwise switching it on later
// would draw it at the old place.
void AppCoordinator::updateOutlineArea(const platform::Rect& rect) {
    if (!m_outlineTake) return;
    m_outlineTake->area = rect;
    if (m_outlineTake->isShown) m_env.outline->update(rect);
}

// Safe to repeat, since both members are emptied: stopRecording() calls it at once and
// tearDownTake() again later. The observer goes first, so that a change of the setting can't reach
// an outline that is being taken down.
void AppCoordinator::hideOutline() {
    if (m_outlineSettingObservation) {
        m_settings.removeObserver(*m_outlineSettingObservation);
        m_outlineSettingObservation.reset();
    }
    if (m_outlineTake && m_outlineTake->isShown) m_env.outline->hide();
    m_outlineTake.reset();
}

// Means two things. While picking it changes the saved setting and starts or stops the camera
// itself. While recording it only hides or shows the picture in the bubble, leaving the setting
// and the inputs alone, and only if this take records the camera. Other states ignore it.
void AppCoordinator::toggleCamera() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (currentState() == State::picking) {
        const bool visible = m_controlBarModel.isCameraVisible();
        if (!visible) {
            m_permissions.refresh();
            // Without access the settings open instead, which ends the picker. Returning here
            // keeps the setting from being switched on for a camera that can't be used.
            if (m_permissions.camera() != Permissions::Status::granted) {
                showSettings(SettingsPane::camera);
                return;
            }
        }
        m_settings.setCameraEnabled(!visible);
        if (m_env.inputs->isActive()) {
            if (visible) {
                m_env.inputs->stopCamera();
            } else {
                m_env.inputs->startCamera();
            }
        }
        cameraChanged();
    } else if (currentState() == State::recording) {
        if (!m_flow || !m_flow->options() || !m_flow->options()->recordsCamera) return;
        const bool visible = !m_controlBarModel.isCameraVisible();
        m_controlBarModel.setCameraVisible(visible);
        // Remembered so that tearDownTake() can show the picture again; a hidden picture would
        // otherwise carry over to the next take.
        m_isCameraPictureHidden = !visible;
        m_env.bubble->setCameraVisible(visible, true);
    }
}

// The choice is saved before access is checked, so it is still there when the user comes back from
// the settings. No ID clears the saved choice.
void AppCoordinator::selectCamera(const std::optional<QString>& deviceID) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (currentState() != State::picking) return;
    m_settings.setCameraDeviceID(deviceID ? std::optional<std::string>(deviceID->toStdString()) : std::nullopt);
    m_controlBarModel.setSelectedCameraID(deviceID);
    m_env.inputs->switchToChosenCamera();
    m_permissions.refresh();
    if (m_permissions.camera() != Permissions::Status::granted) {
        showSettings(SettingsPane::camera);
        return;
    }
    // With the camera enabled and not failed, switchToChosenCamera() above was enough. A camera
    // that was off or had failed is started below, so choosing one also turns the camera on.
    if (m_settings.cameraEnabled() && m_env.inputs->cameraState() != LiveInputsProviding::State::failed) return;
    m_settings.setCameraEnabled(true);
    if (m_env.inputs->isActive()) m_env.inputs->startCamera();
    cameraChanged();
}

// Not limited to picking: the choice goes to the inputs in whatever state. The access check is
// made only while picking and for an actual device, so choosing none, or changing it during a
// take, doesn't open the settings.
void AppCoordinator::selectMicrophone(const std::optional<QString>& deviceID) {
    NORVALE_ASSERT_MAIN_THREAD();
    m_env.inputs->selectMicrophone(deviceID);
    if (!deviceID || currentState() != State::picking) return;
    m_permissions.refresh();
    if (m_permissions.microphone() != Permissions::Status::granted) showSettings(SettingsPane::audio);
}

// Ignored once the countdown has begun, so neither the saved setting nor the bar changes during a
// take.
void AppCoordinator::setSystemAudio(bool enabled) {
    if (currentState() != State::picking) return;
    m_settings.setSystemAudioEnabled(enabled);
    m_controlBarModel.setSystemAudioEnabled(enabled);
}

void AppCoordinator::setBubbleSize(BubbleSizePreset preset) {
    // Starts from the current style, so that changing the size keeps the framing and the rest of
    // the style.
    BubbleStyle style = m_env.bubble->style();
    style.size = bubbleSize(preset);
    m_env.bubble->setStyle(style);
    m_controlBarModel.setBubbleSizePreset(preset);
}

void AppCoordinator::resetCameraFraming() { m_env.bubble->resetFraming(); }

}  // namespace norvale
