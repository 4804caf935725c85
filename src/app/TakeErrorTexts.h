#pragma once
// The texts of the errors that end a take before or after it ran, as the alerts show them.

#include "session/AppAlert.h"
#include "recording/RecordingFlow.h"

namespace norvale {

LocalizedErrorTexts errorTexts(const RecordingError& error);
LocalizedErrorTexts errorTexts(const RecordingFlow::PreparationError& error);

}  // namespace norvale
