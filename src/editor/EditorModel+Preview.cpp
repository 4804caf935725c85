// The preview player's wiring: what the model hands it and what it reports back.

#include "editor/EditorModel.h"

#include "editor/PreviewPlayer.h"

#include <cmath>

namespace norvale {

using namespace platform;

void EditorModel::wirePlayback() {
    QPointer<EditorModel> self(this);
    m_playback->onTimeChange = [self](const MediaTime& time) {
        if (self && !self->m_closed) self->playerTimeChanged(time);
    };
    m_playback->onRateChange = [self](float rate) {
        if (self && !self->m_closed) self->playerRateChanged(rate);
    };
    m_playback->onStateChange = [self](const PreviewState& state) {
        if (self && !self->m_closed) self->m_previewState.set(state);
    };
    m_playback->update(*m_edits);
    if (*m_previewRenderSize) m_playback->setRenderSize(**m_previewRenderSize);
    m_playback->seek(*m_playhead);
}

void EditorModel::playerTimeChanged(const MediaTime& sourceTime) {
    // While the timeline is scrubbed or a trim handle dragged, the timeline owns the playhead.
    if (m_isScrubbing || isTrimDragging()) return;
    const bool wasVisible = isPlayheadVisible();
    setPlayhead(sourceTime);
    // A playhead that plays out of a zoomed window pages it along; one already off screen
    // does not pull the window.
    if (wasVisible) revealPlayhead();
}

void EditorModel::playerRateChanged(float rate) {
    m_shuttle.rate = std::isfinite(rate) ? rate : 0;
    // Every report reaches the views, changed or not.
    emit shuttleChanged();
    refreshFramingCameraFrame();
}

void EditorModel::updatePreviewViewSize(const Size& viewSize, double scale) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_manifest.value()) return;
    const auto size = PreviewPlayer::previewRenderSize(m_manifest.value()->source.contentPixelSize, viewSize, scale);
    if (!size) return;
    m_previewRenderSize.set(*size);
    // The player ignores a size it already has.
    if (m_playback) m_playback->setRenderSize(*size);
}

}  // namespace norvale
