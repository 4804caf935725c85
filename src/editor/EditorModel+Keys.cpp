// The editor's key commands carried out: the window beeps when handle() answers false.

#include "editor/EditorModel.h"

namespace norvale {

bool EditorModel::handle(const EditorKeyCommand& command) {
    NORVALE_ASSERT_MAIN_THREAD();
    using Kind = EditorKeyCommand::Kind;
    switch (command.kind) {
    case Kind::stepFrame: return step(command.frames);
    case Kind::jump: return jump(command.seconds);
    case Kind::playPause: return togglePlayback();
    case Kind::reverse: return shuttleReverse();
    case Kind::stop: return shuttleStop();
    case Kind::forward: return shuttleForward();
    case Kind::markIn:
    case Kind::markOut:
        if (!isEditable()) return false;
        if (command.kind == Kind::markIn) markIn();
        else markOut();
        return true;
    case Kind::cutSelection:
        // With the bubble selected, Delete takes the keyframe under the playhead, not the take.
        if (isEditable() && *m_isBubbleSelected) {
            if (const std::optional<int> keyframe = keyframeIndexAtPlayhead(); keyframe && deleteKeyframe(*keyframe))
                return true;
        }
        return cutSelection();
    case Kind::clearSelection:
        // Escape peels one layer at a time: framing, the bubble, then the selection.
        if (*m_isFramingBubble) {
            setFramingBubble(false);
            return true;
        }
        if (*m_isBubbleSelected) {
            deselectBubble();
            return true;
        }
        if (m_selection->start || m_selection->end) {
            clearSelection();
            return true;
        }
        return false;
    case Kind::exportMovie: return beginExport();
    }
    return false;
}

}  // namespace norvale
