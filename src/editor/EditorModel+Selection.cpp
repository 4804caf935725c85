// The timeline selection, the selection-based cut, and the questions the window asks before it
// offers an edit (what a cut or speed change applies to, the badge under the playhead, the
// volume line, the last frame and the frame on show).

#include "editor/EditorModel.h"

#include "session/AppSettings.h"

#include <algorithm>
#include <climits>

namespace norvale {

using namespace platform;

namespace {

// Works out from the selection, the playhead and the edit list what an edit would apply to, and
// moves selection and playhead to match. The stored selection can have a single end or reach
// outside the trim, so the questions go through clampedSelection, which measures it against the
// trim range. Speed ranges are looked up by time, and the first match in list order wins. The
// const queries can be asked at will; the marks, setSelection and cutSelection replace m_selection
// as a whole value.
std::optional<SpeedRange> speedRangeHolding(const EditDecisionList& edits, const MediaTime& time) {
    for (const SpeedRange& speed : edits.speeds)
        if (speed.range.containsTime(time)) return speed;
    return std::nullopt;
}

}  // namespace

std::optional<TimeRange> EditorModel::clampedSelection() const { return m_selection->range(m_edits->trimRange()); }

bool EditorModel::canCutSelection() const {
    // The cut command refuses during a trim drag, so the menu must not offer it then.
    if (!isEditable() || isTrimDragging()) return false;
    const std::optional<TimeRange> selection = clampedSelection();
    if (!selection) return false;
    EditDecisionList candidate = *m_edits;
    std::vector<TimeRange> cuts = candidate.cuts;
    cuts.push_back(*selection);
    candidate.cuts = EditDecisionList::mergedRanges(std::move(cuts), candidate.trimRange());
    // The cut is tried on a copy. With 2 to 6 s already cut, selecting 3 to 5 s merges into the
    // same list, so there is nothing to offer.
    return !(candidate == *m_edits) && candidate.keepsMinimumLength();
}

bool EditorModel::cutSelection() {
    const std::optional<TimeRange> selection = clampedSelection();
    // A refused cut returns before the selection is cleared, so the user keeps it.
    if (!selection || !cut(*selection, QStringLiteral("Cut"))) return false;
    m_selection.set(TimelineSelection{});
    // A playhead inside the removed part has no edited time any more and moves to a kept one.
    if (!m_edits->editedTime(*m_playhead)) seek(m_edits->keptTimeClamping(*m_playhead));
    return true;
}

// The selection wins over the speed range under the playhead, so selecting part of such a range
// targets just that part.
std::optional<TimeRange> EditorModel::speedTargetRange() const {
    if (std::optional<TimeRange> selection = clampedSelection()) return selection;
    if (std::optional<SpeedRange> speed = speedRangeHolding(*m_edits, *m_playhead)) return speed->range;
    return std::nullopt;
}

bool EditorModel::hasSpeedTargetRange() const { return isEditable() && speedTargetRange().has_value(); }

std::optional<SpeedRange> EditorModel::speedBadgeRange() const {
    if (!m_edits->showsSpeedIndicator || m_previewState->kind != PreviewState::Kind::ready) return std::nullopt;
    // A playhead in cut material shows no badge, even where a speed range covers it.
    if (!m_edits->editedTime(*m_playhead)) return std::nullopt;
    return speedRangeHolding(*m_edits, *m_playhead);
}

bool EditorModel::canAdjustSelectionVolume() const {
    return isEditable() && m_waveform->kind != WaveformState::Kind::unavailable && clampedSelection().has_value();
}

std::optional<float> EditorModel::selectionVolume() const {
    const std::optional<TimeRange> selection = clampedSelection();
    if (!selection) return std::nullopt;
    // Only the selection's start decides.
    for (const VolumeAdjustment& volume : m_edits->volumes)
        if (volume.range.containsTime(selection->start)) return volume.gain;
    // A selection outside the adjustments plays at unchanged gain; an empty result means there is
    // no selection.
    return 1.0f;
}

// A rate of 50 gives 1/50 s. The rate becomes the timescale, so it is held to at least 1 and to
// what fits in 32 bits.
MediaTime EditorModel::frameDuration() const {
    const int64_t rate = std::max<int64_t>(1, m_settings.exportFrameRate());
    return MediaTime(1, static_cast<int32_t>(std::min<int64_t>(rate, INT32_MAX)));
}

// With a trim of 2 to 10 s at 50 frames per second this is 9.98 s. A trim shorter than one frame
// gives trimIn.
MediaTime EditorModel::lastFrameTime() const { return max(m_edits->trimOut - frameDuration(), m_edits->trimIn); }

// If the last kept range is 4 to 10 s, a playhead at 7 s gives 7 s and one at 10 s gives 10 s less
// 1/600 s. The range's start is the lower bound when it is shorter than that.
MediaTime EditorModel::displayedSourceTime() const {
    const MediaTime clamped = m_edits->keptTimeClamping(*m_playhead);
    const std::vector<TimeRange> kept = m_edits->keptRanges();
    if (kept.empty() || clamped < kept.back().end()) return clamped;
    // The end of the last kept range shows no frame of its own: show the one just before it.
    return max(kept.back().start, kept.back().end() - MediaTime(1, 600));
}

void EditorModel::markIn() {
    if (!m_playhead->isNumeric()) return;
    TimelineSelection selection = *m_selection;
    selection.start = *m_playhead;
    // Keeps start before end: with 2 to 5 s selected, marking in at 5 s leaves a start of 5 s and
    // no end.
    if (selection.end && *selection.end <= *m_playhead) selection.end.reset();
    m_selection.set(selection);
}

void EditorModel::markOut() {
    if (!m_playhead->isNumeric()) return;
    TimelineSelection selection = *m_selection;
    selection.end = *m_playhead;
    // The mirror case: marking out at or before the start drops the start.
    if (selection.start && *selection.start >= *m_playhead) selection.start.reset();
    m_selection.set(selection);
}

// The ends may come in either order: 8 s and 3 s become 3 to 8 s. Equal or non-numeric ends clear
// the selection instead of storing an empty range.
void EditorModel::setSelection(const MediaTime& start, const MediaTime& end) {
    if (!start.isNumeric() || !end.isNumeric() || start == end) {
        m_selection.set(TimelineSelection{});
        return;
    }
    m_selection.set(TimelineSelection{min(start, end), max(start, end)});
}

void EditorModel::clearSelection() { m_selection.set(TimelineSelection{}); }

void EditorModel::selectSpeedRange(const MediaTime& time) {
    if (std::optional<SpeedRange> speed = speedRangeHolding(*m_edits, time))
        setSelection(speed->range.start, speed->range.end());
    else
        clearSelection();
    // Seeks whether or not a speed range was found.
    seek(time);
}

}  // namespace norvale
