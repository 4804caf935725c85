// The camera still shown inside the bubble while it is framed with the preview stopped.

#include "editor/EditorModel.h"

namespace norvale {

void EditorModel::refreshFramingCameraFrame() {
    // No still is grabbed yet: outside framing (and until the grab exists) the still is cleared.
    if (!m_framingCameraFrame) return;
    m_framingCameraFrame.reset();
    emit framingCameraFrameChanged();
}

}  // namespace norvale
