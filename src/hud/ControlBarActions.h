#pragma once
// What the control bar's controls call; the take coordinator fills them in once when it starts.
// Every action is called on the GUI thread; a fresh set does nothing.

#include "session/BubbleSizePreset.h"

#include <QString>

#include <functional>
#include <optional>

namespace norvale {

struct ControlBarActions {
    std::function<void()> record = [] {};
    std::function<void()> stop = [] {};
    std::function<void()> pause = [] {};
    std::function<void()> resume = [] {};
    std::function<void()> cancel = [] {};
    std::function<void()> discard = [] {};
    std::function<void()> toggleCamera = [] {};
    std::function<void(bool)> setSystemAudio = [](bool) {};
    std::function<void(std::optional<QString>)> selectMicrophone = [](std::optional<QString>) {};   // none: microphone off
    std::function<void(std::optional<QString>)> selectCamera = [](std::optional<QString>) {};       // none: no camera
    std::function<void(BubbleSizePreset)> setBubbleSize = [](BubbleSizePreset) {};
    std::function<void()> resetCameraFraming = [] {};
    std::function<void()> showVideoEffects = [] {};
    std::function<void()> showVoiceIsolation = [] {};
    std::function<void()> openSettings = [] {};
};

}  // namespace norvale
