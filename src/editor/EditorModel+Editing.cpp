// The edit commands: one course for all of them (checks, candidate, refusal, pipeline), the
// trim handles' live drag and a rename made elsewhere.

#include "editor/EditorModel.h"

namespace norvale {

using namespace platform;

bool EditorModel::runEditCommand(const QString& actionName, const std::function<void(EditDecisionList&)>& transform) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!isEditable() || isTrimDragging()) return false;
    EditDecisionList candidate = *m_edits;
    transform(candidate);
    if (candidate == *m_edits) return false;
    // A list that already falls short accepts any change, so the user can mend it.
    if (!candidate.keepsMinimumLength() && m_edits->keepsMinimumLength()) return false;
    installEdits(std::move(candidate), actionName);
    return true;
}

bool EditorModel::cut(const TimeRange& range, const QString& actionName) {
    return runEditCommand(actionName, [&](EditDecisionList& edits) {
        std::vector<TimeRange> cuts = edits.cuts;
        cuts.push_back(range);
        edits.cuts = EditDecisionList::mergedRanges(std::move(cuts), edits.trimRange());
    });
}

bool EditorModel::restoreCut(const TimelineRegion& region, const QString& actionName) {
    return runEditCommand(actionName, [&](EditDecisionList& edits) {
        std::erase_if(edits.cuts, [&](const TimeRange& cut) { return cut.containsTime(region.range.start); });
    });
}

bool EditorModel::toggleSuggestedCut(int index, bool applied, const QString& actionName) {
    return runEditCommand(actionName, [&](EditDecisionList& edits) {
        if (index < 0 || static_cast<size_t>(index) >= edits.suggestedCuts.size()) return;
        edits.suggestedCuts[static_cast<size_t>(index)].applied = !applied;
    });
}

bool EditorModel::resetSpeed(const TimelineRegion& region, const QString& actionName) {
    return setSpeed(1.0, region.range, actionName);
}

bool EditorModel::resetVolume(const TimelineRegion& region, const QString& actionName) {
    return runEditCommand(actionName, [&](EditDecisionList& edits) { edits.setVolume(1.0f, region.range); });
}

bool EditorModel::setSpeed(double rate, const TimeRange& range, const QString& actionName) {
    return runEditCommand(actionName, [&](EditDecisionList& edits) { edits.setSpeed(rate, range); });
}

bool EditorModel::setShowsSpeedIndicator(bool shows, const QString& actionName) {
    return runEditCommand(actionName, [&](EditDecisionList& edits) { edits.showsSpeedIndicator = shows; });
}

std::optional<EditDecisionList> EditorModel::trimmedList(const EditDecisionList& from, TrimEdge edge,
                                                         const MediaTime& time) const {
    // The handle stops where only the minimum length of edited time is left; the list's own
    // setters then keep it inside the take and re-merge the cuts and speeds within the new range.
    const MediaTime clamped = edge == TrimEdge::start ? from.clampedTrimStart(time) : from.clampedTrimEnd(time);
    if (!clamped.isNumeric()) return std::nullopt;
    EditDecisionList candidate = from;
    if (edge == TrimEdge::start) candidate.setTrimIn(clamped);
    else candidate.setTrimOut(clamped);
    return candidate;
}

bool EditorModel::setTrim(TrimEdge edge, const MediaTime& time, const QString& actionName) {
    return runEditCommand(actionName, [&](EditDecisionList& edits) {
        if (auto trimmed = trimmedList(edits, edge, time)) edits = std::move(*trimmed);
    });
}

void EditorModel::updateTrimDrag(TrimEdge edge, const MediaTime& time) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!isEditable() || !time.isNumeric()) return;
    if (!m_trimDragStart) {
        m_trimDragStart = *m_edits;
        // The preview shows the whole take while the handle moves, so the frames beyond it stay
        // in sight; what an earlier trim discarded stays discarded.
        EditDecisionList untrimmed = *m_edits;
        untrimmed.trimIn = MediaTime::zero();
        untrimmed.trimOut = untrimmed.duration;
        untrimmed.cuts = EditDecisionList::mergedRanges(std::move(untrimmed.cuts), untrimmed.trimRange());
        untrimmed.speeds = EditDecisionList::normalizedSpeeds(std::move(untrimmed.speeds), untrimmed.trimRange());
        if (m_playback) m_playback->update(untrimmed);
    }
    m_trimDragEdge = edge;
    // Every step starts from the list before the drag, so steps never accumulate.
    std::optional<EditDecisionList> candidate = trimmedList(*m_trimDragStart, edge, time);
    if (!candidate || *candidate == *m_edits || !candidate->keepsMinimumLength()) return;
    m_edits.set(std::move(*candidate));
}

void EditorModel::endTrimDrag(TrimEdge edge) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_trimDragStart) return;
    EditDecisionList start = std::move(*m_trimDragStart);
    m_trimDragStart.reset();
    if (m_playback) m_playback->update(*m_edits);
    if (*m_edits == start) return;
    m_hasUnsavedEdits = true;
    scheduleSave();
    markEdited();
    registerUndo(std::move(start), edge == TrimEdge::end ? QStringLiteral("Trim End") : QStringLiteral("Trim Start"));
}

void EditorModel::setTitle(const std::optional<QString>& title) {
    NORVALE_ASSERT_MAIN_THREAD();
    std::optional<std::string> stored;
    if (title) stored = title->toStdString();
    if (!m_manifest.value() || m_manifest.value()->title == stored) return;
    SessionManifest manifest = *m_manifest.value();
    manifest.title = std::move(stored);
    m_manifest.set(std::move(manifest));
}

void EditorModel::updateVolumeDrag(float gain) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!canAdjustSelectionVolume()) return;
    const std::optional<TimeRange> range = clampedSelection();
    if (!range) return;
    // Every step is computed from the list before the drag, not from the step before.
    EditDecisionList base = m_volumeChangeStart ? *m_volumeChangeStart : *m_edits;
    EditDecisionList candidate = base;
    candidate.setVolume(gain, *range);
    if (candidate == *m_edits) return;
    m_volumeChangeStart = std::move(base);
    m_edits.set(std::move(candidate));
    if (m_playback) m_playback->update(*m_edits);
    m_hasUnsavedEdits = true;
    scheduleSave();
    markEdited();
}

void EditorModel::endVolumeDrag() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_volumeChangeStart) return;
    EditDecisionList start = std::move(*m_volumeChangeStart);
    m_volumeChangeStart.reset();
    if (*m_edits == start) return;
    registerUndo(std::move(start), QStringLiteral("Volume"));
}

}  // namespace norvale
