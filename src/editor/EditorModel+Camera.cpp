// The camera bubble's keyframes: selection and framing mode, gestures on the preview's bubble,
// the camera lane's keyframe drag and deletion, the resets, and installing a list so the
// compositor draws it at once.

#include "editor/EditorModel.h"

#include "session/AppSettings.h"

#include <algorithm>
#include <cmath>

namespace norvale {

using namespace platform;

namespace {

// Framing this close to neutral counts as already reset: a zoom of 1.00005 does, 1.001 does not.
constexpr double kFramingTolerance = 1e-4;

// Sizes of zero make the logarithms infinite or NaN; such a part counts as no change instead of
// spoiling the maximum.
double finiteOrZero(double value) { return std::isfinite(value) && value > 0 ? value : 0; }

// How large a change from `from` to `to` looks, in octaves of movement, size or zoom.
double changeSize(const BubblePlacement& from, const BubblePlacement& to, Size aspect) {
    const double width = aspect.width > 0 ? aspect.width : 1;
    const double height = aspect.height > 0 ? aspect.height : 1;
    const double dx = (from.center.x - to.center.x) * width;
    const double dy = (from.center.y - to.center.y) * height;
    // Distance is measured in shorter sides of the picture, then in bubble sizes. At 16 by 9,
    // moving a bubble of size 0.2 by 0.1125 of the width gives 1.8 / 9 = 0.2, one bubble size, so
    // log2(1 + 1) = 1 octave.
    const double distance = std::hypot(dx, dy) / std::min(width, height);
    const double move = std::log2(1 + distance / std::max(from.size, to.size));
    const double resize = std::fabs(std::log2(to.size / from.size));
    const auto zoomOf = [](const BubblePlacement& p) {
        return std::clamp(p.framing.zoom, BubbleFraming::kMinZoom, BubbleFraming::kMaxZoom);
    };
    const double zoom = std::fabs(std::log2(zoomOf(to) / zoomOf(from)));
    // The largest part counts, not the sum, so moving and resizing together takes no longer than
    // the bigger of the two alone.
    return std::max({finiteOrZero(move), finiteOrZero(resize), finiteOrZero(zoom)});
}

}  // namespace

Size EditorModel::contentAspect() const {
    return m_manifest.value() ? m_manifest.value()->source.contentPixelSize : Size{16, 9};
}

// The user's edits replace the recorded layout as a whole; the two are never merged. None means
// there are no keyframes from either source.
std::optional<BubbleEdits> EditorModel::effectiveKeyframes() const {
    if (m_bubbleTrack && m_bubbleTrack->edits) return m_bubbleTrack->edits;
    return m_recordedBubbleLayout;
}

// Gestures call this with `persist` false for each step and true once at the end. By then the list
// is usually installed already, so the comparison skips the redraw while the save below still
// runs.
void EditorModel::setBubbleEdits(std::optional<BubbleEdits> edits, bool persist) {
    if (!m_bubbleTrack) return;
    if (!(m_bubbleTrack->edits == edits)) {
        BubbleTrack track;
        track.style = m_bubbleTrack->style;
        track.keyframes = m_bubbleTrack->keyframes;
        std::stable_sort(track.keyframes.begin(), track.keyframes.end(),
                         [](const BubbleKeyframe& a, const BubbleKeyframe& b) { return a.t < b.t; });
        track.edits = std::move(edits);
        track.fades = BubbleTrack::makeFades(track.style.visible, track.keyframes);
        m_bubbleTrack = track;
        // The model's track is replaced before the signal, so a listener that asks the model gets
        // the new one.
        emit bubbleTrackChanged();
        // The compositor reads the source for every frame: the change shows without a rebuild.
        m_bubbleSource->setCurrent(std::move(track));
        if (m_playback) m_playback->redrawCurrentFrame();
    }
    if (persist) {
        m_hasUnsavedBubbleEdits = true;
        scheduleSave();
        markEdited();
    }
}

void EditorModel::registerBubbleUndo(std::optional<BubbleEdits> previous, const QString& actionName) {
    if (!m_undoManager || m_closed) return;
    // Undoing calls restoreBubbleEdits, which registers the list it replaced under the same name;
    // that is what makes redo work. An empty `previous` stands for the recorded layout.
    m_undoManager->registerUndo<EditorModel>(this, [previous = std::move(previous), actionName](EditorModel& model) {
        model.restoreBubbleEdits(previous, actionName);
    });
    m_undoManager->setActionName(actionName);
}

void EditorModel::restoreBubbleEdits(std::optional<BubbleEdits> edits, const QString& actionName) {
    NORVALE_ASSERT_MAIN_THREAD();
    std::optional<BubbleEdits> previous = m_bubbleTrack ? m_bubbleTrack->edits : std::nullopt;
    // An open gesture or drag is abandoned.
    m_bubbleChangeStart.reset();
    // Both must go together: with the index left behind and no start, beginKeyframeDrag would
    // ignore every later step.
    m_keyframeDragIndex.reset();
    setBubbleEdits(std::move(edits), true);
    registerBubbleUndo(std::move(previous), actionName);
}

void EditorModel::selectBubble() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!isEditable() || !m_bubbleTrack) return;
    stopShuttle();
    m_isBubbleSelected.set(true);
}

void EditorModel::deselectBubble() {
    NORVALE_ASSERT_MAIN_THREAD();
    // Framing ends first, so it is never left on for a bubble that is no longer selected.
    setFramingBubble(false);
    m_isBubbleSelected.set(false);
}

void EditorModel::beginFraming() {
    selectBubble();
    // selectBubble may refuse, so framing starts only if the bubble really is selected.
    if (*m_isBubbleSelected) setFramingBubble(true);
}

void EditorModel::endFraming() {
    NORVALE_ASSERT_MAIN_THREAD();
    setFramingBubble(false);
}

std::optional<int> EditorModel::keyframeIndexAtPlayhead() const {
    const std::optional<BubbleEdits> keyframes = effectiveKeyframes();
    if (!keyframes || !m_playhead->isNumeric()) return std::nullopt;
    const std::optional<size_t> index = keyframes->keyframeIndexNear(m_playhead->seconds(), frameDuration().seconds());
    // The first keyframe can be neither moved nor deleted.
    if (!index || *index < 1) return std::nullopt;
    return static_cast<int>(*index);
}

void EditorModel::seekToKeyframe(int index) {
    const std::optional<BubbleEdits> keyframes = effectiveKeyframes();
    if (!keyframes || index < 0 || static_cast<size_t>(index) >= keyframes->keyframes.size()) return;
    const double t = keyframes->keyframes[static_cast<size_t>(index)].t;
    selectBubble();
    seek(MediaTime::fromSeconds(t, 600));
}

// Called for every step of a drag: the first call records the start, and later ones only move the
// keyframe.
void EditorModel::beginKeyframeDrag(int index, const MediaTime& time) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!isEditable() || index <= 0 || !time.isNumeric() || !m_bubbleTrack) return;
    if (!m_keyframeDragIndex) {
        if (m_bubbleChangeStart) return;
        std::optional<BubbleEdits> keyframes = effectiveKeyframes();
        if (!keyframes || static_cast<size_t>(index) >= keyframes->keyframes.size()) return;
        stopShuttle();
        selectBubble();
        // The two lists differ when the recorded layout is dragged: the original is then empty,
        // while the base holds the recorded keyframes to move.
        m_bubbleChangeStart = std::make_unique<BubbleChange>(BubbleChange{m_bubbleTrack->edits, std::move(*keyframes)});
        m_keyframeDragIndex = index;
    }
    if (index != *m_keyframeDragIndex || !m_bubbleChangeStart) return;
    // Every step moves the keyframe from where it stood when the drag began.
    BubbleEdits moved = m_bubbleChangeStart->base;
    const std::optional<double> t = moved.moveKeyframe(static_cast<size_t>(index), time.seconds());
    if (!t) return;
    setBubbleEdits(std::move(moved), false);
    // The playhead follows the time moveKeyframe returned, not the pointer's.
    seek(MediaTime::fromSeconds(*t, 600));
}

bool EditorModel::deleteKeyframe(int index) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!isEditable() || index < 1 || m_bubbleChangeStart) return false;
    const std::optional<BubbleEdits> keyframes = effectiveKeyframes();
    if (!keyframes || static_cast<size_t>(index) >= keyframes->keyframes.size()) return false;
    BubbleEdits removed = *keyframes;
    removed.removeKeyframe(static_cast<size_t>(index), contentAspect());
    if (removed == *keyframes) return false;
    // This takes the edits, not the effective keyframes, so undoing the first deletion from a
    // recorded layout brings back the recorded layout itself.
    std::optional<BubbleEdits> previous = m_bubbleTrack ? m_bubbleTrack->edits : std::nullopt;
    setBubbleEdits(std::move(removed), true);
    registerBubbleUndo(std::move(previous), QStringLiteral("Delete Keyframe"));
    return true;
}

bool EditorModel::resetCameraLayout() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!isEditable() || m_bubbleChangeStart || !m_bubbleTrack || !m_bubbleTrack->edits) return false;
    std::optional<BubbleEdits> previous = m_bubbleTrack->edits;
    // The recorded layout rules again; the next save removes "bubble-edits.json".
    setBubbleEdits(std::nullopt, true);
    registerBubbleUndo(std::move(previous), QStringLiteral("Reset Camera Layout"));
    return true;
}

bool EditorModel::resetFraming() {
    NORVALE_ASSERT_MAIN_THREAD();
    // A reset runs a whole gesture of its own, so it must not step into one that is open.
    if (!m_bubbleTrack || !isEditable() || m_bubbleChangeStart) return false;
    const BubbleState state = m_bubbleTrack->state(m_playhead->isNumeric() ? m_playhead->seconds() : 0);
    if (std::fabs(state.framing.zoom - 1) <= kFramingTolerance &&
        std::fabs(state.framing.center.x - 0.5) <= kFramingTolerance &&
        std::fabs(state.framing.center.y - 0.5) <= kFramingTolerance) {
        return false;
    }
    beginBubbleChange();
    // Position and size are kept as they are at the playhead; only the framing is replaced.
    updateBubbleChange(BubblePlacement{state.center, state.size, BubbleFraming{}});
    endBubbleChange(QStringLiteral("Frame Camera"));
    return true;
}

void EditorModel::beginBubbleChange() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!isEditable() || m_bubbleChangeStart || !m_bubbleTrack) return;
    stopShuttle();
    std::optional<BubbleEdits> base = effectiveKeyframes();
    if (!base) {
        const BubbleState state = m_bubbleTrack->state(m_playhead->isNumeric() ? m_playhead->seconds() : 0);
        // Without any keyframes, the gesture starts from a single one at time 0 that holds the
        // bubble as it looks now.
        base = BubbleEdits{{BubbleEdits::Keyframe{0, BubblePlacement{state.center, state.size, state.framing}}}};
    }
    m_bubbleChangeStart = std::make_unique<BubbleChange>(BubbleChange{m_bubbleTrack->edits, std::move(*base)});
}

// Finds when a move ending at `t` should begin. With t = 10 and a transition of 0.5, a kept range
// starting at 9 gives 9.5. One starting at 9.7 gives 9.7, since at least half the move fits. One
// starting at 9.8 gives the end of the kept range before it, or 9.5 if there is none.
double EditorModel::holdTime(double t, double transition) const {
    const double fallback = std::max(0.0, t - transition);
    const std::vector<TimeRange> kept = m_edits->keptRanges();
    const TimeRange* last = nullptr;
    for (const TimeRange& range : kept)
        if (range.start.seconds() <= t) last = &range;
    if (!last) return fallback;
    const double keptStart = last->start.seconds();
    if (t - transition >= keptStart) return t - transition;
    if (transition / 2 <= t - keptStart) return keptStart;
    // Too little of the move fits after the cut: the bubble leaves at the end of the kept
    // material before it, so no part of the move falls into what was removed.
    std::optional<double> before;
    for (const TimeRange& range : kept)
        if (range.end().seconds() <= keptStart) before = range.end().seconds();
    return before.value_or(fallback);
}

void EditorModel::updateBubbleChange(const BubblePlacement& pointer) {
    NORVALE_ASSERT_MAIN_THREAD();
    // A keyframe drag shares m_bubbleChangeStart, so its index is what tells the two apart;
    // endBubbleChange makes the same test.
    if (!m_bubbleChangeStart || m_keyframeDragIndex) return;
    const BubbleEdits& base = m_bubbleChangeStart->base;
    const double playhead = m_playhead->isNumeric() ? m_playhead->seconds() : NAN;
    if (!std::isfinite(playhead)) {
        setBubbleEdits(base, false);
        return;
    }
    const double t = std::max(0.0, playhead);
    const Size aspect = contentAspect();
    const BubblePlacement current = base.placement(t);
    // Larger changes get more time: no change gives 0.3 s, one octave 0.5 s, and from 3.5 octaves
    // on it stays at 1 s.
    const double transition = std::clamp(0.3 + 0.2 * changeSize(current, pointer, aspect), 0.3, 1.0);
    const double hold = holdTime(t, transition);
    const BubblePlacement target = pointer.clamped(aspect);

    // Every step starts again from the keyframes at the gesture's begin.
    BubbleEdits edits = base;
    const double tolerance = std::max(BubbleEdits::kMinSpacing, frameDuration().seconds());
    size_t index = 0;
    if (std::optional<size_t> near = edits.keyframeIndexNear(t, tolerance)) {
        index = *near;
    } else {
        const std::optional<size_t> before = edits.keyframeIndexAtOrBefore(t);
        index = before ? *before + 1 : 0;
        // The new keyframe first takes the placement the base already has at this time, so `old`
        // below is the true starting point of the change.
        edits.keyframes.insert(edits.keyframes.begin() + static_cast<ptrdiff_t>(index), BubbleEdits::Keyframe{t, current});
    }
    const BubblePlacement old = edits.keyframes[index].placement;
    // The bubble stood still up to here: it holds its place until the move must begin.
    if (index > 0 && target != old && edits.keyframes[index - 1].placement == old && std::isfinite(hold) &&
        hold >= edits.keyframes[index - 1].t + BubbleEdits::kMinSpacing &&
        hold <= edits.keyframes[index].t - BubbleEdits::kMinSpacing) {
        // With the previous keyframe at 2 s, the playhead at 10 s and a hold at 9.5 s, the bubble
        // stays put until 9.5 instead of starting to move at 2.
        edits.keyframes.insert(edits.keyframes.begin() + static_cast<ptrdiff_t>(index), BubbleEdits::Keyframe{hold, old});
        // The insertion pushed the playhead's keyframe back by one, and the lines below must still
        // change that one.
        ++index;
    }
    edits.keyframes[index].placement = target;
    edits.propagateChange(old, target, index + 1, aspect);
    // This comes last, since only the finished list shows which keyframes are redundant.
    edits.removeRedundantKeyframes();
    setBubbleEdits(std::move(edits), false);
}

void EditorModel::endBubbleChange(const QString& actionName) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_bubbleChangeStart || m_keyframeDragIndex) return;
    // Taking the start out closes the gesture before setBubbleEdits sends its signal.
    const std::unique_ptr<BubbleChange> started = std::move(m_bubbleChangeStart);
    BubbleChange& change = *started;
    const std::optional<BubbleEdits> now = m_bubbleTrack ? m_bubbleTrack->edits : std::nullopt;
    if (now) {
        // The list must differ from both: equal to the original means the edits are unchanged, and
        // equal to the base means a recorded layout was picked up but not altered.
        if (!(change.original && *now == *change.original) && !(*now == change.base)) {
            setBubbleEdits(now, true);
            registerBubbleUndo(std::move(change.original), actionName);
        } else {
            // Nothing changed: a recorded layout stays recorded.
            setBubbleEdits(std::move(change.original), false);
        }
    } else if (change.original) {
        // The edits vanished during the gesture, which is a change too: it is saved and can be
        // undone.
        setBubbleEdits(std::nullopt, true);
        registerBubbleUndo(std::move(change.original), actionName);
    } else {
        setBubbleEdits(std::nullopt, false);
    }
}

}  // namespace norvale
