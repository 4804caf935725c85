/*
 * Translates each picker symbol into an icon drawn by the platform's symbol set.
 */
#include "picker/PickerSymbols.h"

#include "platform/desktop/Symbols.h"

namespace norvale {

QIcon pickerSymbol(PickerSymbol symbol) {
    using platform::Symbol;
    switch (symbol) {
    case PickerSymbol::display: return platform::symbolIcon(Symbol::display);
    case PickerSymbol::window: return platform::symbolIcon(Symbol::window);
    case PickerSymbol::region: return platform::symbolIcon(Symbol::region);
    case PickerSymbol::space: return platform::symbolIcon(Symbol::space);
    case PickerSymbol::moreWindows: return platform::symbolIcon(Symbol::moreWindows);
    case PickerSymbol::warning: return platform::symbolIcon(Symbol::triangleWarning);
    // The one symbol with a fixed colour; the others pass none and take what symbolIcon() uses by
    // default.
    case PickerSymbol::checkmark: return platform::symbolIcon(Symbol::checkmark, QColor(0x0a, 0x64, 0xd2));
    case PickerSymbol::dashedRectangle: return platform::symbolIcon(Symbol::dashedRectangle);
    }
    // Reached only by a value outside the enum, which gives a null icon.
    return {};
}

}  // namespace norvale
