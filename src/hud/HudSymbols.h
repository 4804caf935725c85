#pragma once
// The small pictures of the control bar: drawn by us in one colour, so that they read the same
// on every desktop and icon theme (a red checkmark must stay red). GUI thread.

#include <QColor>
#include <QIcon>

namespace norvale {

enum class HudSymbol {
    xmark,
    stop,
    pause,
    play,
    video,
    videoSlash,
    trash,
    checkmark,
    ellipsis,
    headphones,
    mic,
    micSlash,
    waveformWarning,
    driveWarning,
    rectanglesSlash,
    triangleWarning,
    waveformSlash,
};

// The symbol drawn in `color`, sharp at any size.
QIcon hudSymbol(HudSymbol symbol, const QColor& color);

}  // namespace norvale
