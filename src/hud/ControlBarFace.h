#pragma once
// What the control bar shows for a phase, as a value: its slots from left to right, the warning
// chips above it, the Record button's state and help, the close button's label and the
// countdown's text; and what a change of the model says to assistive technologies. The bar's
// widget only realises a face. Pure functions.

#include "hud/ControlBarModel.h"
#include "recording/RecorderWarning.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace norvale {

class PickerModel;

enum class ControlBarSlot {
    close,          // picking, countdown
    captureMode,    // picking
    stop,           // recording
    pause,          // recording
    elapsed,        // recording
    micStatus,      // picking, recording
    camera,         // picking, recording
    discard,        // recording
    options,        // picking, recording
    record,         // picking
    countdownText,  // countdown
    spinner,        // finalising
    savingText,     // finalising
};

struct ControlBarFace {
    static constexpr int kMaxWarnings = 3;

    std::vector<ControlBarSlot> row;      // left to right
    std::vector<RecorderWarning> warnings;   // the chips, top to bottom
    QString closeLabel;                    // "Close" or "Cancel"; empty without the close slot
    bool isRecordEnabled = false;
    QString recordHelp;                    // empty without the record slot
    QString countdownText;                 // empty outside the countdown

    // The face for a phase, the model's warnings and whether the picker has a selection.
    static ControlBarFace of(const ControlBarPhase& phase, const std::vector<RecorderWarning>& warnings, bool hasSelection);
    static ControlBarFace of(const ControlBarModel& model, const PickerModel& picker);

    bool has(ControlBarSlot slot) const;
    friend bool operator==(const ControlBarFace&, const ControlBarFace&) = default;
};

// The warnings in order with later equal ones dropped, cut to the first three.
std::vector<RecorderWarning> shownWarnings(const std::vector<RecorderWarning>& warnings);
// "Starting in 3…", or "Starting…" below one second.
QString countdownText(int remaining);
// `text`, followed by " (" + shortcut + ")" when a shortcut is set.
QString withShortcut(const QString& text, const QString& shortcutText);

// What the bar says when the model changes: every warning of the new list without an equal one
// in the old list, in the new list's order (also those past the shown three), then a change of
// the pause, only while recording.
struct ControlBarSpoken {
    std::vector<RecorderWarning> warnings;
    bool isPaused = false;
    friend bool operator==(const ControlBarSpoken&, const ControlBarSpoken&) = default;
};
QStringList announcements(const ControlBarSpoken& before, const ControlBarSpoken& now, const ControlBarPhase& phase);

}  // namespace norvale
