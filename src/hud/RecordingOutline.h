#pragma once
// The outline drawn around a recorded region or window during a take: its shape and the phase
// of the take it shows.

namespace norvale::RecordingOutline {

enum class Shape { region, window };
enum class Phase { countdown, recording, paused };

}  // namespace norvale::RecordingOutline
