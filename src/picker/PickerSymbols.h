#pragma once
// The small pictures of the picker's controls, from Norvale's symbols. GUI thread.

#include <QIcon>

namespace norvale {

enum class PickerSymbol { display, window, region, space, moreWindows, warning, checkmark, dashedRectangle };

QIcon pickerSymbol(PickerSymbol symbol);

}  // namespace norvale
