#pragma once
// The small pictures of the picker's controls: the icon theme's picture where the theme has
// one, else a bundled drawing of ours. GUI thread.

#include <QIcon>

namespace norvale {

enum class PickerSymbol { display, window, region, space, moreWindows, warning, checkmark, dashedRectangle };

QIcon pickerSymbol(PickerSymbol symbol);

}  // namespace norvale
