/*
 * Derives everything the bar shows from a phase, the raised warnings and whether something is
 * selected, and the sentences to speak from two snapshots of the model. The overload taking the
 * models only reads those inputs and passes them to the other one, so no state is kept here. The
 * chips are filtered and capped on the way into a face, while announcements() compares the full
 * lists it is given.
 */
#include "hud/ControlBarFace.h"

#include "picker/PickerModel.h"

#include <algorithm>

namespace norvale {

ControlBarFace ControlBarFace::of(const ControlBarPhase& phase, const std::vector<RecorderWarning>& warnings, bool hasSelection) {
    using S = ControlBarSlot;
    // A phase sets only what it needs and the rest keeps its defaults, so Record is disabled and
    // the texts are empty elsewhere.
    ControlBarFace face;
    face.warnings = shownWarnings(warnings);
    switch (phase.state) {
    case ControlBarPhase::Case::picking:
        face.row = {S::close, S::captureMode, S::micStatus, S::camera, S::options, S::record};
        face.closeLabel = QStringLiteral("Close");
        face.isRecordEnabled = hasSelection;
        face.recordHelp = hasSelection ? QStringLiteral("Start recording") : QStringLiteral("Choose what to record first");
        break;
    case ControlBarPhase::Case::countdown:
        face.row = {S::close, S::countdownText};
        face.closeLabel = QStringLiteral("Cancel");
        // The qualifier is needed: inside the class's scope the bare name finds the field, not the
        // free function.
        face.countdownText = norvale::countdownText(phase.remaining);
        break;
    case ControlBarPhase::Case::recording:
        face.row = {S::stop, S::pause, S::elapsed, S::micStatus, S::camera, S::discard, S::options};
        break;
    case ControlBarPhase::Case::finalising: face.row = {S::spinner, S::savingText}; break;
    }
    return face;
}

ControlBarFace ControlBarFace::of(const ControlBarModel& model, const PickerModel& picker) {
    return of(model.phase(), model.warnings(), picker.selection().has_value());
}

bool ControlBarFace::has(ControlBarSlot slot) const { return std::find(row.begin(), row.end(), slot) != row.end(); }

std::vector<RecorderWarning> shownWarnings(const std::vector<RecorderWarning>& warnings) {
    std::vector<RecorderWarning> shown;
    for (const RecorderWarning& w : warnings) {
        // The limit counts distinct warnings, not input entries: A, A, B, C, D gives A, B, C.
        if (shown.size() == static_cast<size_t>(ControlBarFace::kMaxWarnings)) break;
        if (std::find(shown.begin(), shown.end(), w) == shown.end()) shown.push_back(w);
    }
    return shown;
}

QString countdownText(int remaining) {
    if (remaining < 1) return QStringLiteral("Starting…");
    return QStringLiteral("Starting in %1…").arg(remaining);
}

QString withShortcut(const QString& text, const QString& shortcutText) {
    if (shortcutText.isEmpty()) return text;
    return text + QStringLiteral(" (") + shortcutText + QStringLiteral(")");
}

QStringList announcements(const ControlBarSpoken& before, const ControlBarSpoken& now, const ControlBarPhase& phase) {
    QStringList said;
    for (const RecorderWarning& w : now.warnings) {
        if (std::find(before.warnings.begin(), before.warnings.end(), w) != before.warnings.end()) continue;
        // An equal warning earlier in the new list was said already.
        const auto first = std::find(now.warnings.begin(), now.warnings.end(), w);
        // w refers into now.warnings, so its address tells the first of several equal entries from
        // the later ones.
        if (&*first != &w) continue;
        said << w.message();
    }
    // Pause changes in the other phases stay silent.
    if (now.isPaused != before.isPaused && phase.state == ControlBarPhase::Case::recording)
        said << (now.isPaused ? QStringLiteral("Recording paused") : QStringLiteral("Recording resumed"));
    return said;
}

}  // namespace norvale
