/*
 * Copies what the overlay draws out of the editor model into one plain value, so drawing and
 * geometry need not ask the model again.
 */
#include "editor/EditorBubbleOverlayDisplay.h"

#include "editor/EditorModel.h"

namespace norvale {

EditorBubbleOverlayDisplay EditorBubbleOverlayDisplay::of(const EditorModel& model) {
    EditorBubbleOverlayDisplay d;
    const std::optional<BubbleTrack>& track = model.bubbleTrack();
    if (track) {
        const double t = model.playhead().isNumeric() ? model.playhead().seconds() : 0;
        const BubbleState state = track->state(t);
        // At zero opacity the placement stays empty, so bubbleRect and cameraGeometry give nothing
        // for it, while the style and the edits flag are still filled in from the track.
        if (state.opacity > 0) d.placement = BubblePlacement{state.center, state.size, state.framing};
        d.style = track->style;
        d.hasEdits = track->edits.has_value();
    }
    if (model.manifest()) d.contentSize = model.manifest()->source.contentPixelSize;
    d.cameraSize = model.cameraSize().value_or(kAssumedCameraSize);
    d.isSelected = model.isBubbleSelected();
    d.isFraming = model.isFramingBubble();
    d.cameraFrame = model.framingPreviewImage();
    d.isPlaying = model.shuttle().rate != 0;
    d.canDeleteKeyframe = model.phase().kind == EditorModel::Phase::Kind::ready && !model.isSessionDeleted() &&
                          model.isBubbleSelected() && model.keyframeIndexAtPlayhead().has_value();
    return d;
}

}  // namespace norvale
