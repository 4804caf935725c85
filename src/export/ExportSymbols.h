#pragma once
// The symbols of the export views and the folder label, in their colours, from Norvale's
// symbols. GUI thread.

#include <QPixmap>

namespace norvale {

enum class ExportSymbol {
    checkmarkCircle,   // a finished export, in green
    warning,           // a failed export or a missing folder, in its own (yellow) colours
};

// The symbol at `sizePx` logical pixels for a screen of `devicePixelRatio`.
QPixmap exportSymbol(ExportSymbol symbol, int sizePx, qreal devicePixelRatio = 1);

}  // namespace norvale
