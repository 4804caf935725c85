#pragma once
// Which trim handle of the timeline an edit or a drag moves.

namespace norvale {

enum class TrimEdge { start, end };

}  // namespace norvale
