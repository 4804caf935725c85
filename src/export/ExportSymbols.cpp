/*
 * Turns an export symbol into a square pixmap; the warning gets a default, invalid QColor instead
 * of a tint, and a value outside the enum gives a null pixmap.
 */
#include "export/ExportSymbols.h"

#include "platform/desktop/Symbols.h"

namespace norvale {

QPixmap exportSymbol(ExportSymbol symbol, int sizePx, qreal devicePixelRatio) {
    const QSize size(sizePx, sizePx);
    switch (symbol) {
    case ExportSymbol::checkmarkCircle:
        return platform::symbolIcon(platform::Symbol::checkmarkCircle, QColor(0x34, 0xc7, 0x59)).pixmap(size, devicePixelRatio);
    case ExportSymbol::warning: return platform::symbolIcon(platform::Symbol::warningFill, QColor()).pixmap(size, devicePixelRatio);
    }
    return {};
}

}  // namespace norvale
